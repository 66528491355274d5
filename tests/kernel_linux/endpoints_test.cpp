// The Linux endpoint query on this test's own descriptors: the ends it finds
// within one process, the bytes it hands out, and that the scan gives back
// every descriptor, array and task right and leaves the thread's network
// namespace as it was.
#include "kernel/kernel.h"
#include "kernel/linux/ends/rules.h"
#include "kernel/linux/ends/scan.h"
#include "kernel/linux/mach/arrays.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/session.h"
#include "own_pid_namespace.h"
#include "own_task.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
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
        // One process, however many of its files were to be compared.
        EXPECT_EQ(answer.unreadable, 1U);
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

// A dual-stack listener (bound at ::, IPv4 taken too): its IPv4 clients'
// connections have mapped addresses (::ffff:127.0.0.1) and are matched by
// them, the one accepted and the one that waits in the queue; the listener
// lists the waiting one. A listener at 127.0.0.1 on the same port would be
// the kernel's choice: here there is none, so the wildcard one is the end.
TEST(LinuxEndpoints, DualStackListenerAndItsIpv4Clients) {
    SKIP_OUTSIDE_OWN_PID_NAMESPACE();
    int listener = socket(AF_INET6, SOCK_STREAM, 0);
    if (listener < 0) {
        GTEST_SKIP() << "no IPv6 socket: " << strerror(errno);
    }
    int off = 0;
    ASSERT_EQ(setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off), 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    if (bind(listener, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        close(listener);
        GTEST_SKIP() << "no IPv6 address to bind: " << strerror(errno);
    }
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof any;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&any), &length), 0);
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    loopback.sin_port = any.sin6_port;
    int accepted = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(accepted, reinterpret_cast<sockaddr *>(&loopback), sizeof loopback), 0);
    int server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    int waiting = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr *>(&loopback), sizeof loopback), 0);
    mach_port_t scan = MACH_PORT_NULL;
    ASSERT_EQ(OpenEndpointScan(&scan), KERN_SUCCESS);
    {
        linuxkerneltest::TaskNames task(getpid());
        pid_t self = getpid();
        auto name = [](int fd) { return static_cast<mach_port_name_t>(fd); };
        struct Case {
            int fd;
            const char *identityStart;
            std::vector<End> ends;
        };
        const Case cases[] = {
            {listener, "tcp6 listening local [::]:", {{self, name(waiting)}}},
            {server, "tcp6 established local [::ffff:127.0.0.1]:", {{self, name(accepted)}}},
            {accepted, "tcp established local 127.0.0.1:", {{self, name(server)}}},
            {waiting, "tcp established local 127.0.0.1:", {{self, name(listener)}}},
        };
        for (const Case &c : cases) {
            Answer answer = Ask(scan, task, c.fd);
            ASSERT_EQ(answer.err, KERN_SUCCESS) << c.fd;
            EXPECT_EQ(answer.identity.rfind(c.identityStart, 0), 0U) << answer.identity;
            EXPECT_EQ(answer.ends, c.ends) << "fd " << c.fd << ": " << answer.identity;
        }
    }
    EXPECT_EQ(CloseEndpointScan(scan), KERN_SUCCESS);
    for (int fd : {listener, accepted, server, waiting}) {
        close(fd);
    }
}

// Many files of one kind that the kernel compares (timerfds; eventfds have
// a number of their own): sorted once in the kernel's order, so that each
// row is a binary search. A sort that leaves them out of order makes every
// row walk all of them (seconds for 4,000 instead of a fraction of one).
TEST(LinuxEndpoints, ManyFilesOfOneKindAreSortedInTheKernelsOrder) {
    SKIP_OUTSIDE_OWN_PID_NAMESPACE();
    constexpr int kFiles = 4000;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < kFiles + 64) {
        GTEST_SKIP() << "RLIMIT_NOFILE's hard limit " << saved.rlim_max << " is below "
                     << kFiles + 64;
    }
    rlimit raised = saved;
    raised.rlim_cur = std::max<rlim_t>(saved.rlim_cur, kFiles + 64);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> files;
    for (int i = 0; i < kFiles; i++) {
        files.push_back(timerfd_create(CLOCK_MONOTONIC, 0));
        ASSERT_GE(files.back(), 0);
    }
    int copy = dup(files[kFiles / 2]);
    mach_port_t scan = MACH_PORT_NULL;
    ASSERT_EQ(OpenEndpointScan(&scan), KERN_SUCCESS);
    {
        linuxkerneltest::TaskNames task(getpid());
        auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < kFiles; i += 1) {
            Answer answer = Ask(scan, task, files[i]);
            ASSERT_EQ(answer.err, KERN_SUCCESS);
            std::vector<End> want;
            if (i == kFiles / 2) {
                want.emplace_back(getpid(), static_cast<mach_port_name_t>(copy));
            }
            ASSERT_EQ(answer.ends, want) << "fd " << files[i];
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        linuxkernel::EndpointScan *scanned = linuxkernel::FindScan(scan);
        ASSERT_NE(scanned, nullptr);
        bool linear = true;
        const std::vector<uint32_t> *sorted = linuxkernel::SameFileOrder(
            scanned, linuxkernel::KindIndex(linuxkernel::kTimerFdKind), &linear);
        ASSERT_NE(sorted, nullptr);
        EXPECT_FALSE(linear) << "the sort did not hold: every row searched all";
        ASSERT_EQ(sorted->size(), static_cast<size_t>(kFiles + 1));
        size_t outOfOrder = 0;
        for (size_t at = 1; at < sorted->size(); at++) {
            const auto &a = scanned->entries[(*sorted)[at - 1]];
            const auto &b = scanned->entries[(*sorted)[at]];
            outOfOrder += syscall(SYS_kcmp, getpid(), getpid(), KCMP_FILE, a.fd, b.fd) == 2 ? 1 : 0;
        }
        EXPECT_EQ(outOfOrder, 0u);
        // A loose bound, for a loaded machine: the search takes well under
        // a second here, a walk of every file for every row over ten.
        EXPECT_LT(seconds, 8.0) << kFiles << " rows";
    }
    EXPECT_EQ(CloseEndpointScan(scan), KERN_SUCCESS);
    for (int fd : files) {
        close(fd);
    }
    close(copy);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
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
