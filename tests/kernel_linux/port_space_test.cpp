// Task rights, names, references and releases on real processes.
#include "kernel/kernel.h"
#include "kernel/linux/mach/arrays.h"
#include "kernel/linux/target/session.h"
#include "own_task.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using linuxkerneltest::OwnDescriptors;
using linuxkerneltest::TaskNames;

namespace {

constexpr mach_port_type_t kSend = MACH_PORT_TYPE_SEND;
constexpr mach_port_type_t kReceive = MACH_PORT_TYPE_RECEIVE;
constexpr mach_port_type_t kBoth = MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE;

// Ends a paused child on every way out of a test.
struct PausedChild {
    // The kill comes first, since waitpid would otherwise block on a child that is paused; the
    // wait then reaps it, so no zombie remains.
    pid_t pid;
    ~PausedChild() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// A pid that is certainly free: a child that has been reaped.
pid_t ReapedPid() {
    pid_t child = fork();
    if (child == 0) {
        // _exit leaves out the exit handlers and buffered output that the child inherited from the
        // test program.
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

// One refused call. A pid of -2 is replaced by a freshly reaped one when the test runs,
// selfAsTarget chooses between this task's own port and a number that is not it, and nullOut
// passes no place for the answer.
struct Refusal {
    const char *what;
    bool selfAsTarget;
    int pid;
    bool nullOut;
    kern_return_t expected;
};

class TaskForPidRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(TaskForPidRefusal, GivesNoRight) {
    const Refusal &c = GetParam();
    int pid = c.pid == -2 ? ReapedPid() : c.pid;
    mach_port_name_t task = MACH_PORT_NULL;
    EXPECT_EQ(
        task_for_pid(c.selfAsTarget ? mach_task_self() : 0x1007, pid, c.nullOut ? nullptr : &task),
        c.expected);
    // A refused call must leave the output as it was and keep no right internally. In the null_out
    // case the variable is not passed at all, so there the count of outstanding rights is what
    // matters.
    EXPECT_EQ(task, MACH_PORT_NULL);
    EXPECT_EQ(linuxkernel::OutstandingTaskRights(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskForPidRefusal,
    ::testing::Values(Refusal{"pid_zero", true, 0, false, KERN_FAILURE},
                      Refusal{"pid_negative", true, -1, false, KERN_FAILURE},
                      Refusal{"pid_exited", true, -2, false, KERN_FAILURE},
                      Refusal{"pid_beyond_any", true, INT_MAX, false, KERN_FAILURE},
                      Refusal{"other_target", false, 1, false, KERN_INVALID_ARGUMENT},
                      Refusal{"null_out", true, 1, true, KERN_INVALID_ARGUMENT}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return info.param.what; });

// The kernel's own rule decides: an unprivileged process may read its own
// table but not init's.
TEST(TaskForPid, KernelRefusalIsKernFailure) {
    struct stat init {};
    // Root can go on in any case, because the child gives up its user id first. Another user needs
    // a pid 1 that belongs to someone else, or there would be no refusal to see.
    if (geteuid() != 0 && (stat("/proc/1", &init) != 0 || init.st_uid == geteuid())) {
        GTEST_SKIP() << "pid 1 is this user's own process";
    }
    pid_t child = fork();
    if (child == 0) {
        // Done in a child, so that the test process keeps its own user id for the tests that
        // follow.
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) {
            // A failed assertion in the child would not reach the parent's results, so the exit
            // status carries the outcome: 10 to 13 tell which step failed, and 0 means that they
            // all held.
            _exit(10);
        }
        mach_port_name_t task = MACH_PORT_NULL;
        if (task_for_pid(mach_task_self(), 1, &task) != KERN_FAILURE) {
            _exit(11);
        }
        // The counterpart to the refusal: the same process can still get a right on itself, so it
        // was the choice of pid 1 that was refused.
        if (task_for_pid(mach_task_self(), getpid(), &task) != KERN_SUCCESS) {
            _exit(12);
        }
        _exit(mach_port_deallocate(mach_task_self(), task) == KERN_SUCCESS ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PortNames, KnownDescriptorsGetTheirRightsInAscendingOrder) {
    int pipeEnds[2];
    int pair[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int event = eventfd(0, 0);
    int poll = epoll_create1(0);
    int file = open("/proc/self/exe", O_RDONLY);
    int directory = open("/", O_RDONLY | O_DIRECTORY);
    {
        TaskNames names(getpid());
        EXPECT_EQ(names.TypeOf(pipeEnds[0]), kReceive);
        EXPECT_EQ(names.TypeOf(pipeEnds[1]), kSend);
        EXPECT_EQ(names.TypeOf(pair[0]), kBoth);
        EXPECT_EQ(names.TypeOf(pair[1]), kBoth);
        EXPECT_EQ(names.TypeOf(event), kBoth);
        EXPECT_EQ(names.TypeOf(poll), MACH_PORT_TYPE_PORT_SET);
        // TypeOf gives 0 for a name that is not listed, so this says that regular files and
        // directories have no entry.
        EXPECT_EQ(names.TypeOf(file), 0u);
        EXPECT_EQ(names.TypeOf(directory), 0u);
        for (size_t i = 1; i < names.count(); i++) {
            // The strict comparison rules out duplicates as well as a wrong order.
            EXPECT_LT(names.name(i - 1), names.name(i));
        }
    }
    for (int fd : {pipeEnds[0], pipeEnds[1], pair[0], pair[1], event, poll, file, directory}) {
        close(fd);
    }
}

// Real descriptors of every access mode, so that the mode read from the live
// table is checked; O_PATH opens for neither and carries nothing.
TEST(PortNames, FifoRightsFollowTheAccessMode) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char directory[] = "/tmp/portspace-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string path = std::string(directory) + "/fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opened read-write first, which does not wait for a peer on Linux. The non-blocking
    // write-only open below fails with ENXIO unless a reader exists, so the order of these opens
    // matters.
    int both = open(path.c_str(), O_RDWR);
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    int pathOnly = open(path.c_str(), O_PATH);
    ASSERT_GE(both, 0);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    ASSERT_GE(pathOnly, 0);
    {
        TaskNames names(getpid());
        EXPECT_EQ(names.TypeOf(both), kBoth);
        EXPECT_EQ(names.TypeOf(reader), kReceive);
        EXPECT_EQ(names.TypeOf(writer), kSend);
        EXPECT_EQ(names.TypeOf(pathOnly), 0u);
    }
    for (int fd : {both, reader, writer, pathOnly}) {
        close(fd);
    }
    // The FIFO has to go first, as rmdir removes just an empty directory.
    unlink(path.c_str());
    rmdir(directory);
}

// What becomes of the listed read end between the listing and the question about it.
enum class Change { None, Closed, OtherPipe, Socket };

struct RefsCase {
    const char *what;
    Change change;
    mach_port_right_t right;
    kern_return_t expected;
};

class RefsOfAReadEnd : public ::testing::TestWithParam<RefsCase> {};

TEST_P(RefsOfAReadEnd, AnswerFromTheLiveTable) {
    const RefsCase &c = GetParam();
    int ends[2];
    int other[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    int otherPipe[2];
    ASSERT_EQ(pipe(otherPipe), 0);
    {
        // Listed while the number still means the original pipe; the change comes after it, so the
        // answer has to come from comparing the list with the descriptor as it is now.
        TaskNames names(getpid());
        ASSERT_EQ(names.TypeOf(ends[0]), kReceive);
        switch (c.change) {
        case Change::None:
            break;
        case Change::Closed:
            close(ends[0]);
            break;
        case Change::OtherPipe:
            // The hardest case to notice: again the read end of a pipe, with the same type and
            // access, and different just in which pipe it is.
            dup2(otherPipe[0], ends[0]);
            break;
        case Change::Socket:
            dup2(other[0], ends[0]);
            break;
        }
        mach_port_urefs_t refs = 0;
        EXPECT_EQ(mach_port_get_refs(names.task(), ends[0], c.right, &refs), c.expected);
        if (c.expected == KERN_SUCCESS) {
            // A held right counts as one reference.
            EXPECT_EQ(refs, 1u);
        }
    }
    for (int fd : {ends[0], ends[1], other[0], other[1], otherPipe[0], otherPipe[1]}) {
        close(fd);
    }
}

// The expected codes show the order of the checks. An intact name without the right gives
// KERN_INVALID_RIGHT, and a right number past the last one gives KERN_INVALID_VALUE. The
// replaced_by_socket case asks for a send right, which a socket does hold, yet must still get
// KERN_INVALID_NAME: the name is settled before the right.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefsOfAReadEnd,
    ::testing::Values(
        RefsCase{"held", Change::None, MACH_PORT_RIGHT_RECEIVE, KERN_SUCCESS},
        RefsCase{"send_not_held", Change::None, MACH_PORT_RIGHT_SEND, KERN_INVALID_RIGHT},
        RefsCase{"set_not_held", Change::None, MACH_PORT_RIGHT_PORT_SET, KERN_INVALID_RIGHT},
        RefsCase{"no_dead_names", Change::None, MACH_PORT_RIGHT_DEAD_NAME, KERN_INVALID_RIGHT},
        RefsCase{"no_such_right", Change::None, MACH_PORT_RIGHT_NUMBER, KERN_INVALID_VALUE},
        RefsCase{"closed", Change::Closed, MACH_PORT_RIGHT_RECEIVE, KERN_INVALID_NAME},
        RefsCase{"replaced_by_pipe", Change::OtherPipe, MACH_PORT_RIGHT_RECEIVE, KERN_INVALID_NAME},
        RefsCase{"replaced_by_socket", Change::Socket, MACH_PORT_RIGHT_SEND, KERN_INVALID_NAME}),
    [](const ::testing::TestParamInfo<RefsCase> &info) { return info.param.what; });

TEST(PortNames, SocketHoldsBothRightsAndUnlistedNameIsInvalid) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int file = open("/proc/self/exe", O_RDONLY);
    {
        TaskNames names(getpid());
        mach_port_urefs_t refs = 0;
        EXPECT_EQ(mach_port_get_refs(names.task(), pair[0], MACH_PORT_RIGHT_SEND, &refs),
                  KERN_SUCCESS);
        EXPECT_EQ(refs, 1u);
        // Cleared so that the 1 from the send right cannot pass for the answer about the receive
        // right.
        refs = 0;
        EXPECT_EQ(mach_port_get_refs(names.task(), pair[0], MACH_PORT_RIGHT_RECEIVE, &refs),
                  KERN_SUCCESS);
        EXPECT_EQ(refs, 1u);
        // The file is open, but it carries no rights and so is not listed; being a valid
        // descriptor number is not enough.
        EXPECT_EQ(mach_port_get_refs(names.task(), file, MACH_PORT_RIGHT_RECEIVE, &refs),
                  KERN_INVALID_NAME);
    }
    for (int fd : {pair[0], pair[1], file}) {
        close(fd);
    }
}

TEST(TaskRights, EveryCallOnAnUnknownOrReleasedTaskIsInvalidName) {
    mach_port_name_t task = MACH_PORT_NULL;
    ASSERT_EQ(task_for_pid(mach_task_self(), getpid(), &task), KERN_SUCCESS);
    EXPECT_NE(task, MACH_PORT_NULL);
    EXPECT_NE(task, mach_task_self());
    ASSERT_EQ(mach_port_deallocate(mach_task_self(), task), KERN_SUCCESS);
    // A right already released, the null name, this task's own port, which task_for_pid did not
    // hand out, and an arbitrary number: none of them may serve as a target.
    for (mach_port_name_t unknown : {task, MACH_PORT_NULL, mach_task_self(), 0x7777u}) {
        mach_port_name_array_t names = nullptr;
        mach_port_type_array_t types = nullptr;
        mach_msg_type_number_t count = 0;
        mach_msg_type_number_t typesCount = 0;
        EXPECT_EQ(mach_port_names(unknown, &names, &count, &types, &typesCount), KERN_INVALID_NAME);
        mach_port_urefs_t refs = 0;
        EXPECT_EQ(mach_port_get_refs(unknown, 0, MACH_PORT_RIGHT_RECEIVE, &refs),
                  KERN_INVALID_NAME);
        mach_port_status_t status{};
        mach_msg_type_number_t statusCount = MACH_PORT_RECEIVE_STATUS_COUNT;
        EXPECT_EQ(mach_port_get_attributes(unknown, 0, MACH_PORT_RECEIVE_STATUS,
                                           reinterpret_cast<mach_port_info_t>(&status),
                                           &statusCount),
                  KERN_INVALID_NAME);
        EXPECT_EQ(mach_port_get_set_status(unknown, 0, &names, &count), KERN_INVALID_NAME);
        EXPECT_EQ(mach_port_deallocate(mach_task_self(), unknown), KERN_INVALID_NAME);
    }
    // Refused calls must not have set aside arrays that nobody would release.
    EXPECT_EQ(linuxkernel::OutstandingArrays(), 0u);
}

TEST(TaskRights, TwoRightsAreDistinctAndReleasedSeparately) {
    mach_port_name_t first = MACH_PORT_NULL;
    mach_port_name_t second = MACH_PORT_NULL;
    ASSERT_EQ(task_for_pid(mach_task_self(), getpid(), &first), KERN_SUCCESS);
    ASSERT_EQ(task_for_pid(mach_task_self(), getpid(), &second), KERN_SUCCESS);
    // Both rights are on the same process, yet their names must differ; with a shared name, the
    // release below would take the second right away too.
    EXPECT_NE(first, second);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), first), KERN_SUCCESS);
    // Releasing one leaves the other working.
    mach_port_name_array_t names = nullptr;
    mach_port_type_array_t types = nullptr;
    mach_msg_type_number_t count = 0;
    mach_msg_type_number_t typesCount = 0;
    ASSERT_EQ(mach_port_names(second, &names, &count, &types, &typesCount), KERN_SUCCESS);
    // Names and types are four bytes wide, so count * 4 is the exact size that vm_deallocate
    // insists on.
    EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(names), count * 4),
              KERN_SUCCESS);
    EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(types), count * 4),
              KERN_SUCCESS);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), second), KERN_SUCCESS);
    // Releasing twice is reported and does not succeed silently.
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), second), KERN_INVALID_NAME);
}

TEST(VmDeallocate, OnlyTheAddressAndSizeHandedOutRelease) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    mach_port_name_t task = MACH_PORT_NULL;
    ASSERT_EQ(task_for_pid(mach_task_self(), getpid(), &task), KERN_SUCCESS);
    mach_port_name_array_t names = nullptr;
    mach_port_type_array_t types = nullptr;
    mach_msg_type_number_t count = 0;
    mach_msg_type_number_t typesCount = 0;
    ASSERT_EQ(mach_port_names(task, &names, &count, &types, &typesCount), KERN_SUCCESS);
    // The pipe guarantees two names, so that size - 4 below is still at least 4 and the shortened
    // releases are real ranges, not empty ones.
    ASSERT_GE(count, 2u);
    auto address = reinterpret_cast<vm_address_t>(names);
    vm_size_t size = count * sizeof(*names);
    // With two names the size is 8. Releasing 4 bytes, 12 bytes, or the last 4 from the second
    // element must be refused, and the array must survive, since the exact release further down
    // still has to succeed.
    EXPECT_EQ(vm_deallocate(mach_task_self(), address, size - 4), KERN_INVALID_ADDRESS);
    EXPECT_EQ(vm_deallocate(mach_task_self(), address, size + 4), KERN_INVALID_ADDRESS);
    EXPECT_EQ(vm_deallocate(mach_task_self(), address + 4, size - 4), KERN_INVALID_ADDRESS);
    // A task right on this process is not accepted in place of mach_task_self(); the test leaves
    // open which error is given.
    EXPECT_NE(vm_deallocate(task, address, size), KERN_SUCCESS);
    EXPECT_EQ(vm_deallocate(mach_task_self(), address, size), KERN_SUCCESS);
    EXPECT_EQ(vm_deallocate(mach_task_self(), address, size), KERN_INVALID_ADDRESS);
    // The size computed for the names fits here too, as both arrays have the same count and
    // element width.
    EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(types), size),
              KERN_SUCCESS);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), task), KERN_SUCCESS);
    EXPECT_EQ(linuxkernel::OutstandingArrays(), 0u);
    close(ends[0]);
    close(ends[1]);
}

// A child with no descriptors at all has an empty name space, whose arrays
// are still handed out and released.
TEST(PortNames, EmptyNameSpace) {
    pid_t child = fork();
    if (child == 0) {
        // Ends with the test, even one that dies before its clean-up.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Closes standard input, output and error as well, which leaves the child's descriptor
        // table empty while it waits in pause().
        closefrom(0);
        pause();
        _exit(0);
    }
    // Set up before the first assertion in the parent, so that a failing ASSERT, which returns at
    // once, still ends the child.
    PausedChild guard{child};
    // Until the child has closed everything.
    mach_msg_type_number_t count = 1;
    // The parent cannot tell when the child has run closefrom, so it lists again until nothing is
    // left. count starts at 1 to enter the loop, and 2000 tries with a pause of 1 ms give the
    // child at least two seconds.
    for (int tries = 0; tries < 2000 && count != 0; tries++) {
        mach_port_name_t probe = MACH_PORT_NULL;
        ASSERT_EQ(task_for_pid(mach_task_self(), child, &probe), KERN_SUCCESS);
        mach_port_name_array_t names = nullptr;
        mach_port_type_array_t types = nullptr;
        mach_msg_type_number_t typesCount = 0;
        ASSERT_EQ(mach_port_names(probe, &names, &count, &types, &typesCount), KERN_SUCCESS);
        // Callers release what a successful listing gave them without a special case, so even an
        // empty one must have addresses; in the last round both are released with a size of 0.
        ASSERT_NE(names, nullptr);
        ASSERT_NE(types, nullptr);
        EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(names),
                                count * sizeof(*names)),
                  KERN_SUCCESS);
        EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(types),
                                typesCount * sizeof(*types)),
                  KERN_SUCCESS);
        EXPECT_EQ(mach_port_deallocate(mach_task_self(), probe), KERN_SUCCESS);
        if (count != 0) {
            usleep(1000);
        }
    }
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(linuxkernel::OutstandingArrays(), 0u);
}

TEST(PortNames, TargetThatExitedFailsAndItsRightStillReleases) {
    pid_t child = fork();
    if (child == 0) {
        // Ends with the test, even one that dies before its clean-up.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        pause();
        _exit(0);
    }
    mach_port_name_t task = MACH_PORT_NULL;
    // The right is taken while the child lives; its exit comes afterwards.
    ASSERT_EQ(task_for_pid(mach_task_self(), child, &task), KERN_SUCCESS);
    kill(child, SIGKILL);
    // Reaping matters: a killed child that is not waited for remains as a zombie and keeps its
    // entry in /proc.
    waitpid(child, nullptr, 0);
    mach_port_name_array_t names = nullptr;
    mach_port_type_array_t types = nullptr;
    mach_msg_type_number_t count = 0;
    mach_msg_type_number_t typesCount = 0;
    // The failure is KERN_FAILURE and not KERN_INVALID_NAME, because the right itself is still
    // known; it is the process behind it that is gone. For the same reason the release below
    // succeeds.
    EXPECT_EQ(mach_port_names(task, &names, &count, &types, &typesCount), KERN_FAILURE);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), task), KERN_SUCCESS);
}

} // namespace
