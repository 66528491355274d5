// A row's numbers are those of the object the listing saw under its name, or
// the query fails: a descriptor replaced after the row's first look, a socket
// that no source of the target's namespace knows, a name that was never
// listed. The layer leaves no descriptor of its own behind.
#include "kernel/kernel.h"
#include "own_task.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using linuxkerneltest::OwnDescriptors;
using linuxkerneltest::TaskNames;

namespace {

kern_return_t Status(mach_port_t task, int fd, mach_port_status_t *status) {
    *status = mach_port_status_t{};
    mach_msg_type_number_t count = MACH_PORT_RECEIVE_STATUS_COUNT;
    return mach_port_get_attributes(task, static_cast<mach_port_name_t>(fd),
                                    MACH_PORT_RECEIVE_STATUS,
                                    reinterpret_cast<mach_port_info_t>(status), &count);
}

// The row's first query: it looks at the live table, and the row's later
// queries reuse that look.
void FirstQueryOfRow(mach_port_t task, int fd) {
    mach_port_urefs_t refs = 0;
    ASSERT_EQ(
        mach_port_get_refs(task, static_cast<mach_port_name_t>(fd), MACH_PORT_RIGHT_RECEIVE, &refs),
        KERN_SUCCESS);
}

void CloseAll(std::initializer_list<int> fds) {
    for (int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// A socket pair whose end [0] has ten unread bytes.
void UnreadPair(int pair[2]) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(write(pair[1], "0123456789", 10), 10);
}

TEST(ListedObject, SocketReplacedWithinTheRowHasNoStatus) {
    int listed[2];
    int other[2];
    UnreadPair(listed);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    {
        TaskNames names(getpid());
        FirstQueryOfRow(names.task(), listed[0]);
        ASSERT_EQ(dup2(other[0], listed[0]), listed[0]); // the listed socket is gone
        mach_port_status_t status{};
        EXPECT_NE(Status(names.task(), listed[0], &status), KERN_SUCCESS)
            << "msgcount " << status.mps_msgcount;
    }
    CloseAll({listed[0], listed[1], other[0], other[1]});
}

// Still held under another number, the listed socket answers for itself.
TEST(ListedObject, SocketReplacedButStillHeldShowsItsOwnQueue) {
    int listed[2];
    int other[2];
    UnreadPair(listed);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    int kept = dup(listed[0]);
    {
        TaskNames names(getpid());
        FirstQueryOfRow(names.task(), listed[0]);
        ASSERT_EQ(dup2(other[0], listed[0]), listed[0]);
        mach_port_status_t status{};
        ASSERT_EQ(Status(names.task(), listed[0], &status), KERN_SUCCESS);
        EXPECT_EQ(status.mps_msgcount, 10u);
    }
    CloseAll({listed[0], listed[1], other[0], other[1], kept});
}

// A queue with maxMessages slots and queued messages, its name removed.
int MakeQueue(const char *tag, long maxMessages, long queued) {
    std::string name = std::string("/portspace-listed-") + tag + "-" + std::to_string(getpid());
    mq_attr attributes{};
    attributes.mq_maxmsg = maxMessages;
    attributes.mq_msgsize = 8;
    int queue = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attributes);
    mq_unlink(name.c_str());
    for (long i = 0; i < queued && queue >= 0; i++) {
        mq_send(queue, "m", 1, 0);
    }
    return queue;
}

TEST(ListedObject, MessageQueueReplacedByAnotherQueueHasNoStatus) {
    int listed = MakeQueue("a", 6, 4);
    int other = MakeQueue("b", 3, 1);
    if (listed < 0 || other < 0) {
        CloseAll({listed, other});
        GTEST_SKIP() << "mq_open refused here: " << strerror(errno);
    }
    {
        TaskNames names(getpid());
        FirstQueryOfRow(names.task(), listed);
        ASSERT_EQ(dup2(other, listed), listed);
        mach_port_status_t status{};
        EXPECT_NE(Status(names.task(), listed, &status), KERN_SUCCESS)
            << "qlimit " << status.mps_qlimit << " msgcount " << status.mps_msgcount;
    }
    CloseAll({listed, other});
}

// Replaced by a regular file, the queue has no status, and the file is not
// opened by the tool (an open could be seen by whoever watches the file).
TEST(ListedObject, MessageQueueReplacedByAFileHasNoStatusAndTheFileIsNotOpened) {
    int listed = MakeQueue("c", 6, 4);
    if (listed < 0) {
        GTEST_SKIP() << "mq_open refused here: " << strerror(errno);
    }
    char path[] = "/tmp/portspace-listed-XXXXXX";
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, path, IN_OPEN), 0);
    {
        TaskNames names(getpid());
        FirstQueryOfRow(names.task(), listed);
        ASSERT_EQ(dup2(file, listed), listed);
        mach_port_status_t status{};
        EXPECT_NE(Status(names.task(), listed, &status), KERN_SUCCESS);
    }
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the file was opened";
    unlink(path);
    CloseAll({listed, file, watch});
}

// An epoll set replaced by a pipe's read end: the pipe's fdinfo has no
// registrations, which is not an empty set.
TEST(ListedObject, SetReplacedWithinTheRowHasNoMembers) {
    int set = epoll_create1(0);
    int event = eventfd(0, 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    epoll_event watched{EPOLLIN, {}};
    ASSERT_EQ(epoll_ctl(set, EPOLL_CTL_ADD, event, &watched), 0);
    {
        TaskNames names(getpid());
        mach_port_urefs_t refs = 0;
        ASSERT_EQ(mach_port_get_refs(names.task(), static_cast<mach_port_name_t>(set),
                                     MACH_PORT_RIGHT_PORT_SET, &refs),
                  KERN_SUCCESS);
        ASSERT_EQ(dup2(ends[0], set), set);
        mach_port_name_array_t members = nullptr;
        mach_msg_type_number_t count = 0;
        kern_return_t err = mach_port_get_set_status(
            names.task(), static_cast<mach_port_name_t>(set), &members, &count);
        EXPECT_NE(err, KERN_SUCCESS) << count << " members";
        if (err == KERN_SUCCESS) {
            vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(members),
                          count * sizeof(*members));
        }
    }
    CloseAll({set, event, ends[0], ends[1]});
}

// A child that holds a socket pair end with ten unread bytes, made before it
// moved into a network namespace of its own; killed and reaped at the end.
class LeftNamespace {
  public:
    LeftNamespace() {
        int report[2];
        if (pipe(report) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 ||
                write(pair[1], "0123456789", 10) != 10) {
                _exit(1);
            }
            // Unprivileged, a user namespace of its own gives the right to make one.
            if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
                _exit(2);
            }
            (void)!write(report[1], &pair[0], sizeof pair[0]);
            close(report[1]);
            pause();
            _exit(0);
        }
        close(report[1]);
        if (read(report[0], &fd_, sizeof fd_) != sizeof fd_) {
            fd_ = -1;
        }
        close(report[0]);
    }
    ~LeftNamespace() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    LeftNamespace(const LeftNamespace &) = delete;
    LeftNamespace &operator=(const LeftNamespace &) = delete;

    pid_t pid() const { return pid_; }
    int fd() const { return fd_; } // -1 when the child could not set up

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

TEST(ListedObject, SocketOfANamespaceTheProcessLeftShowsItsQueueOrNone) {
    LeftNamespace child;
    if (child.fd() < 0) {
        GTEST_SKIP() << "no network namespace can be made here";
    }
    TaskNames names(child.pid());
    ASSERT_EQ(names.TypeOf(static_cast<mach_port_name_t>(child.fd())),
              MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE);
    mach_port_status_t status{};
    if (Status(names.task(), child.fd(), &status) == KERN_SUCCESS) {
        EXPECT_EQ(status.mps_msgcount, 10u) << "a queue no source reported";
    }
}

// A name between two listed names, never listed itself: open (a regular
// file), then closed. Every query says so, none answers for a neighbour.
TEST(ListedObject, UnlistedNameBetweenListedOnesIsNoName) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    char path[] = "/tmp/portspace-unlisted-XXXXXX";
    int file = mkstemp(path);
    unlink(path);
    int event = eventfd(5, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(event, 0);
    if (!(ends[1] < file && file < event)) {
        CloseAll({ends[0], ends[1], file, event});
        GTEST_SKIP() << "descriptor numbers not in order";
    }
    for (bool closeFirst : {false, true}) {
        if (closeFirst) {
            close(file);
        }
        TaskNames names(getpid());
        ASSERT_NE(names.TypeOf(static_cast<mach_port_name_t>(ends[1])), 0u);
        ASSERT_NE(names.TypeOf(static_cast<mach_port_name_t>(event)), 0u);
        EXPECT_EQ(names.TypeOf(static_cast<mach_port_name_t>(file)), 0u);
        auto name = static_cast<mach_port_name_t>(file);
        for (mach_port_right_t right = 0; right < MACH_PORT_RIGHT_NUMBER; right++) {
            mach_port_urefs_t refs = 0;
            EXPECT_EQ(mach_port_get_refs(names.task(), name, right, &refs), KERN_INVALID_NAME);
        }
        mach_port_status_t status{};
        EXPECT_EQ(Status(names.task(), file, &status), KERN_INVALID_NAME);
        mach_port_name_array_t members = nullptr;
        mach_msg_type_number_t count = 0;
        EXPECT_EQ(mach_port_get_set_status(names.task(), name, &members, &count),
                  KERN_INVALID_NAME);
    }
    CloseAll({ends[0], ends[1], event});
}

TEST(ListedObject, MessageQueueStatusLeavesNoDescriptor) {
    int queue = MakeQueue("d", 6, 2);
    if (queue < 0) {
        GTEST_SKIP() << "mq_open refused here: " << strerror(errno);
    }
    {
        TaskNames names(getpid());
        mach_port_status_t status{};
        ASSERT_EQ(Status(names.task(), queue, &status), KERN_SUCCESS);
        std::set<std::string> held = OwnDescriptors();
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(Status(names.task(), queue, &status), KERN_SUCCESS);
            EXPECT_EQ(status.mps_msgcount, 2u);
        }
        EXPECT_EQ(OwnDescriptors(), held);
    }
    close(queue);
}

void *Sleep(void *) {
    for (;;) {
        pause();
    }
    return nullptr;
}

// A child whose main thread has exited while another runs; its table is
// read through the live thread's directory.
TEST(ListedObject, LeaderlessTargetLeavesNoDescriptor) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, Sleep, nullptr) != 0) {
            _exit(1);
        }
        (void)!write(ready[1], "x", 1);
        // The leader alone ends, without unwinding (pthread_exit would
        // unwind through the test's frames).
        syscall(SYS_exit, 0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    std::string stat = "/proc/" + std::to_string(child) + "/stat";
    bool zombie = false;
    for (int i = 0; i < 1000 && !zombie; i++) {
        char text[256] = {};
        int fd = open(stat.c_str(), O_RDONLY);
        ssize_t got = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
        if (fd >= 0) {
            close(fd);
        }
        const char *end = got > 0 ? strrchr(text, ')') : nullptr;
        zombie = end != nullptr && end[1] == ' ' && end[2] == 'Z';
        if (!zombie) {
            usleep(1000);
        }
    }
    ASSERT_TRUE(zombie) << "the leader did not exit";
    std::set<std::string> before = OwnDescriptors();
    for (int i = 0; i < 2; i++) {
        TaskNames names(child);
        // The child's read end of the readiness pipe is listed.
        EXPECT_EQ(names.TypeOf(static_cast<mach_port_name_t>(ready[0])), MACH_PORT_TYPE_RECEIVE);
    }
    EXPECT_EQ(OwnDescriptors(), before);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
}

} // namespace
