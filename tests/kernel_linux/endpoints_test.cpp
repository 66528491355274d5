// The Linux endpoint query on this test's own descriptors: the ends it finds
// within one process, the bytes it hands out, and that the scan gives back
// every descriptor, array and task right and leaves the thread's network
// namespace as it was.
#include "kernel/kernel.h"
#include "kernel/linux/arrays.h"
#include "kernel/linux/endpoint_scan.h"
#include "kernel/linux/task_right.h"
#include "own_pid_namespace.h"
#include "own_task.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Answer {
    kern_return_t err = KERN_FAILURE;
    std::string identity;
    std::vector<std::pair<pid_t, mach_port_name_t>> ends;
    natural_t unreadable = 0;
};

// Asks the scan about one name of this process and releases what it got.
Answer Ask(mach_port_t scan, const linuxkerneltest::TaskNames &task, int fd) {
    Answer answer;
    PortEndpoints endpoints{};
    answer.err = GetPortEndpoints(scan, task.task(), getpid(), static_cast<mach_port_name_t>(fd),
                                  &endpoints);
    if (answer.err != KERN_SUCCESS) {
        EXPECT_EQ(endpoints.identity, nullptr);
        EXPECT_EQ(endpoints.ends, nullptr);
        return answer;
    }
    answer.identity.assign(endpoints.identity != nullptr ? endpoints.identity : "",
                           endpoints.identityLength);
    for (mach_msg_type_number_t i = 0; i < endpoints.endsCount; i++) {
        answer.ends.emplace_back(endpoints.ends[i].pid, endpoints.ends[i].name);
    }
    answer.unreadable = endpoints.unreadable;
    auto release = [](void *array, vm_size_t bytes) {
        if (array != nullptr) {
            EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(array), bytes),
                      KERN_SUCCESS);
        }
    };
    release(endpoints.identity, endpoints.identityLength);
    release(endpoints.remote, endpoints.remoteLength);
    release(endpoints.ends, endpoints.endsCount * sizeof(PortEnd));
    return answer;
}

uint64_t ThreadNamespace() {
    struct stat link {};
    EXPECT_EQ(stat("/proc/thread-self/ns/net", &link), 0);
    return link.st_ino;
}

using End = std::pair<pid_t, mach_port_name_t>;

TEST(LinuxEndpoints, OwnChannelsAndEverythingGivenBack) {
    SKIP_OUTSIDE_OWN_PID_NAMESPACE();
    auto before = linuxkerneltest::OwnDescriptors();
    size_t arraysBefore = linuxkernel::OutstandingArrays();
    uint64_t namespaceBefore = ThreadNamespace();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int event = eventfd(0, 0);
    int eventCopy = dup(event);
    int other = eventfd(0, 0);
    ASSERT_GE(other, 0);
    pid_t self = getpid();
    {
        auto openedBefore = linuxkerneltest::OwnDescriptors();
        mach_port_t scan = MACH_PORT_NULL;
        ASSERT_EQ(OpenEndpointScan(&scan), KERN_SUCCESS);
        EXPECT_EQ(linuxkernel::OutstandingTaskRights(), 0U) << "the scan keeps no task right";
        linuxkerneltest::TaskNames task(self);
        struct Case {
            int fd;
            const char *identityStart;
            std::vector<End> ends;
        };
        const Case cases[] = {
            {pipeEnds[0], "pipe:[", {{self, pipeEnds[1]}}},
            {pipeEnds[1], "pipe:[", {{self, pipeEnds[0]}}},
            {pair[0], "unix stream connected", {{self, pair[1]}}},
            {event, "eventfd", {{self, eventCopy}}},
            {eventCopy, "eventfd", {{self, event}}},
            {other, "eventfd", {}},
        };
        for (const Case &c : cases) {
            Answer answer = Ask(scan, task, c.fd);
            ASSERT_EQ(answer.err, KERN_SUCCESS) << c.fd;
            EXPECT_EQ(answer.identity.rfind(c.identityStart, 0), 0U) << answer.identity;
            EXPECT_EQ(answer.ends, c.ends) << "fd " << c.fd << ": " << answer.identity;
        }
        EXPECT_EQ(Ask(scan, task, 1000).err, KERN_INVALID_NAME);
        EXPECT_EQ(Ask(0x77, task, pipeEnds[0]).err, KERN_INVALID_NAME);
        EXPECT_EQ(CloseEndpointScan(scan), KERN_SUCCESS);
        EXPECT_EQ(CloseEndpointScan(scan), KERN_INVALID_NAME);
        EXPECT_EQ(linuxkernel::OutstandingScans(), 0U);
        // The task right's own handles are the only ones left, until it goes.
        (void)openedBefore;
    }
    EXPECT_EQ(linuxkernel::OutstandingArrays(), arraysBefore);
    EXPECT_EQ(linuxkernel::OutstandingTaskRights(), 0U);
    EXPECT_EQ(ThreadNamespace(), namespaceBefore);
    for (int fd : {pipeEnds[0], pipeEnds[1], pair[0], pair[1], event, eventCopy, other}) {
        close(fd);
    }
    EXPECT_EQ(linuxkerneltest::OwnDescriptors(), before);
}

// A process scanned with many files of a kind that exits before the first
// row of that kind is asked: its entries cannot be compared any more, are
// counted as unreadable and must not disturb the order the others are found by.
TEST(LinuxEndpoints, ProcessGoneBeforeTheSortIsCountedAndTheRestFound) {
    SKIP_OUTSIDE_OWN_PID_NAMESPACE();
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends with the test, whatever way the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (int i = 0; i < 64; i++) {
            if (eventfd(0, 0) < 0) {
                _exit(1);
            }
        }
        char byte = 'r';
        if (write(ready[1], &byte, 1) != 1) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    std::vector<int> mine;
    for (int i = 0; i < 16; i++) {
        mine.push_back(eventfd(0, 0));
    }
    int copy = dup(mine[7]);
    mach_port_t scan = MACH_PORT_NULL;
    ASSERT_EQ(OpenEndpointScan(&scan), KERN_SUCCESS);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    {
        linuxkerneltest::TaskNames task(getpid());
        Answer answer = Ask(scan, task, mine[7]);
        ASSERT_EQ(answer.err, KERN_SUCCESS);
        EXPECT_EQ(answer.ends, (std::vector<End>{{getpid(), static_cast<mach_port_name_t>(copy)}}));
        EXPECT_GE(answer.unreadable, 1U);
        for (int fd : mine) {
            if (fd != mine[7]) {
                EXPECT_EQ(Ask(scan, task, fd).ends, std::vector<End>{}) << fd;
            }
        }
    }
    EXPECT_EQ(CloseEndpointScan(scan), KERN_SUCCESS);
    for (int fd : mine) {
        close(fd);
    }
    close(copy);
}

// Under -e the target's table is read once: the report of a process the
// scan listed takes the scan's listing (a descriptor opened since is not in
// it), and only that once; the next listing reads the table anew.
TEST(LinuxEndpoints, TheReportTakesTheScansListingOnce) {
    SKIP_OUTSIDE_OWN_PID_NAMESPACE();
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        char byte = 'r';
        if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) {
            _exit(1);
        }
        // Opened after the scan: the lowest free number, above the pipes.
        int late = eventfd(0, 0);
        if (late < 0 || write(ready[1], &late, sizeof late) != sizeof late) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    mach_port_t scan = MACH_PORT_NULL;
    ASSERT_EQ(OpenEndpointScan(&scan), KERN_SUCCESS);
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    int late = -1;
    ASSERT_EQ(read(ready[0], &late, sizeof late), static_cast<ssize_t>(sizeof late));
    {
        linuxkerneltest::TaskNames listed(child);
        EXPECT_NE(listed.TypeOf(static_cast<mach_port_name_t>(ready[1])), 0u);
        EXPECT_EQ(listed.TypeOf(static_cast<mach_port_name_t>(late)), 0u);
    }
    {
        linuxkerneltest::TaskNames again(child);
        EXPECT_EQ(again.TypeOf(static_cast<mach_port_name_t>(late)),
                  MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE);
    }
    EXPECT_EQ(CloseEndpointScan(scan), KERN_SUCCESS);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(go[1]);
}

TEST(LinuxEndpoints, NullArgumentsAreRefused) {
    EXPECT_EQ(OpenEndpointScan(nullptr), KERN_INVALID_ARGUMENT);
    EXPECT_EQ(GetPortEndpoints(0x2003, 0x1007, 1, 0, nullptr), KERN_INVALID_ARGUMENT);
}

} // namespace
