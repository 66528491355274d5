// The eventfd rows of -e take their look at the live table from the read of
// their eventfd-id that finds their other ends: a child process holds
// eventfds it shares with this one, and changes some of them after the scan,
// before its rows are asked in the report's order.
#include "kernel/kernel.h"
#include "kernel/linux/mach/arrays.h"
#include "kernel/linux/target/session.h"
#include "own_pid_namespace.h"
#include "own_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using End = std::pair<pid_t, mach_port_name_t>;

// What the child does to one of its descriptors when told.
enum Change : char { kNewEventFd = 'e', kPipe = 'p' };

struct Order {
    Change change;
    int fd;
};

// A child that holds what this process held when it forked and changes a
// descriptor per order, answering each once it is done.
class Child {
  public:
    Child() {
        int orders[2];
        int answers[2];
        if (pipe2(orders, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(orders[1]);
            close(answers[0]);
            Serve(orders[0], answers[1]);
        }
        close(orders[0]);
        close(answers[1]);
        orders_ = orders[1];
        answers_ = answers[0];
    }
    ~Child() {
        close(orders_);
        close(answers_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }

    bool Make(Change change, int fd) {
        Order order{change, fd};
        char done = 0;
        return write(orders_, &order, sizeof order) == sizeof order &&
               read(answers_, &done, 1) == 1 && done == 'y';
    }

  private:
    [[noreturn]] static void Serve(int orders, int answers) {
        Order order{};
        while (read(orders, &order, sizeof order) == sizeof order) {
            int fresh = -1;
            int ends[2] = {-1, -1};
            if (order.change == kNewEventFd) {
                fresh = eventfd(0, 0);
            } else if (pipe(ends) == 0) {
                fresh = ends[0];
            }
            bool done = fresh >= 0 && dup2(fresh, order.fd) == order.fd;
            char answer = done ? 'y' : 'n';
            if (write(answers, &answer, 1) != 1) {
                _exit(1);
            }
        }
        _exit(0);
    }

    pid_t pid_ = -1;
    int orders_ = -1;
    int answers_ = -1;
};

// The row's send right as the report asks it first.
kern_return_t SendRefs(mach_port_t task, int fd) {
    mach_port_urefs_t refs = 0;
    return mach_port_get_refs(task, static_cast<mach_port_name_t>(fd), MACH_PORT_RIGHT_SEND, &refs);
}

// The row's receive status, as -w asks it after the references.
kern_return_t Status(mach_port_t task, int fd, mach_port_status_t *status) {
    mach_msg_type_number_t count = MACH_PORT_RECEIVE_STATUS_COUNT;
    return mach_port_get_attributes(task, static_cast<mach_port_name_t>(fd),
                                    MACH_PORT_RECEIVE_STATUS,
                                    reinterpret_cast<mach_port_info_t>(status), &count);
}

std::vector<End> Ends(mach_port_t scan, mach_port_t task, pid_t pid, int fd) {
    PortEndpoints endpoints{};
    std::vector<End> ends;
    EXPECT_EQ(GetPortEndpoints(scan, task, pid, static_cast<mach_port_name_t>(fd), &endpoints),
              KERN_SUCCESS)
        << fd;
    for (mach_msg_type_number_t i = 0; i < endpoints.endsCount; i++) {
        ends.emplace_back(endpoints.ends[i].pid, endpoints.ends[i].name);
    }
    for (auto [array, bytes] :
         {std::pair<void *, size_t>{endpoints.identity, endpoints.identityLength},
          {endpoints.remote, endpoints.remoteLength},
          {endpoints.ends, endpoints.endsCount * sizeof(PortEnd)}}) {
        if (array != nullptr) {
            EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(array), bytes),
                      KERN_SUCCESS);
        }
    }
    return ends;
}

std::vector<End> Sorted(std::vector<End> ends) {
    std::sort(ends.begin(), ends.end());
    return ends;
}

TEST(EarlyLook, SharedEventfdsNameEachOtherAndChangesAfterTheScanAreSeen) {
    SKIP_OUTSIDE_OWN_PID_NAMESPACE();
    auto descriptorsBefore = linuxkerneltest::OwnDescriptors();
    size_t arraysBefore = linuxkernel::OutstandingArrays();
    // Each is held by both processes once the child forks.
    int shared = eventfd(0, 0);
    int sharedCopy = dup(shared);
    int moved = eventfd(0, 0);
    int gone = eventfd(0, 0);
    int relisted = eventfd(0, 0);
    int counted = eventfd(5, 0);
    int late = eventfd(7, 0);
    ASSERT_GE(std::min({shared, sharedCopy, moved, gone, relisted, counted, late}), 0);
    ASSERT_TRUE(shared < sharedCopy && sharedCopy < moved && moved < gone && gone < relisted &&
                relisted < counted && counted < late);
    pid_t self = getpid();
    {
        Child child;
        ASSERT_GT(child.pid(), 0);
        pid_t other = child.pid();
        mach_port_t scan = MACH_PORT_NULL;
        ASSERT_EQ(OpenEndpointScan(&scan), KERN_SUCCESS);
        // After the scan listed the child: moved is another eventfd, gone a pipe.
        ASSERT_TRUE(child.Make(kNewEventFd, moved));
        ASSERT_TRUE(child.Make(kPipe, gone));
        {
            linuxkerneltest::TaskNames task(other);
            ASSERT_EQ(task.TypeOf(static_cast<mach_port_name_t>(gone)),
                      MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE)
                << "the report lists what the scan saw";
            auto ends = [&](int fd) { return Sorted(Ends(scan, task.task(), other, fd)); };
            auto name = [](int fd) { return static_cast<mach_port_name_t>(fd); };

            // Rows in the report's order: the first looks at its link, the
            // one that finds its ends reads every eventfd's number.
            EXPECT_EQ(SendRefs(task.task(), shared), KERN_SUCCESS);
            EXPECT_EQ(ends(shared), (std::vector<End>{{self, name(shared)},
                                                      {self, name(sharedCopy)},
                                                      {other, name(sharedCopy)}}));
            EXPECT_EQ(SendRefs(task.task(), sharedCopy), KERN_SUCCESS);
            EXPECT_EQ(ends(sharedCopy),
                      (std::vector<End>{
                          {self, name(shared)}, {self, name(sharedCopy)}, {other, name(shared)}}));
            // Still an eventfd, but not the file this process holds.
            EXPECT_EQ(SendRefs(task.task(), moved), KERN_SUCCESS);
            EXPECT_EQ(ends(moved), std::vector<End>{});
            EXPECT_EQ(ends(relisted), (std::vector<End>{{self, name(relisted)}}));
            // The read found no eventfd there: no look taken from it.
            EXPECT_EQ(SendRefs(task.task(), gone), KERN_INVALID_NAME);

            // Replaced after the read that was its row's look: the row is
            // the file that read found, whose counter is no longer there.
            ASSERT_TRUE(child.Make(kNewEventFd, late));
            mach_port_status_t status{};
            EXPECT_EQ(SendRefs(task.task(), counted), KERN_SUCCESS);
            EXPECT_EQ(Status(task.task(), counted, &status), KERN_SUCCESS);
            EXPECT_EQ(status.mps_msgcount, 5U);
            EXPECT_EQ(SendRefs(task.task(), late), KERN_SUCCESS);
            EXPECT_EQ(Status(task.task(), late, &status), KERN_INVALID_NAME);
            EXPECT_EQ(ends(late), (std::vector<End>{{self, name(late)}}));

            // A new listing forgets the looks taken for the old one.
            mach_port_name_array_t names = nullptr;
            mach_port_type_array_t types = nullptr;
            mach_msg_type_number_t namesCount = 0;
            mach_msg_type_number_t typesCount = 0;
            ASSERT_EQ(mach_port_names(task.task(), &names, &namesCount, &types, &typesCount),
                      KERN_SUCCESS);
            vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(names),
                          namesCount * sizeof(*names));
            vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(types),
                          typesCount * sizeof(*types));
            ASSERT_TRUE(child.Make(kPipe, relisted));
            EXPECT_EQ(SendRefs(task.task(), relisted), KERN_INVALID_NAME);
        }
        EXPECT_EQ(CloseEndpointScan(scan), KERN_SUCCESS);
    }
    EXPECT_EQ(linuxkernel::OutstandingArrays(), arraysBefore);
    EXPECT_EQ(linuxkernel::OutstandingTaskRights(), 0U);
    for (int fd : {shared, sharedCopy, moved, gone, relisted, counted, late}) {
        close(fd);
    }
    EXPECT_EQ(linuxkerneltest::OwnDescriptors(), descriptorsBefore);
}

} // namespace
