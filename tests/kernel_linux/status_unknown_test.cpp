// Which receive-status fields the kernel gives no number for, asked of real
// descriptors of this process right after their status.
#include "kernel/kernel.h"
#include "own_task.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

using linuxkerneltest::TaskNames;

namespace {

// Both queue cells at once: the kinds listed with this value have neither a waiting count nor a
// limit the kernel states as a number.
constexpr natural_t kQueue = PORT_STATUS_UNKNOWN_MSGCOUNT | PORT_STATUS_UNKNOWN_QLIMIT;

// Callers here want only the return code, so the cells are filled and dropped. The call still
// matters for what follows: it makes this descriptor the one a later UnknownOf can be asked about.
// The count goes in as the room in the buffer.
kern_return_t StatusOf(const TaskNames &names, int fd) {
    mach_port_status_t status{};
    mach_msg_type_number_t count = MACH_PORT_RECEIVE_STATUS_COUNT;
    return mach_port_get_attributes(names.task(), static_cast<mach_port_name_t>(fd),
                                    MACH_PORT_RECEIVE_STATUS,
                                    reinterpret_cast<mach_port_info_t>(&status), &count);
}

// The preset 0xdead is no value a case expects, so a call that reports success without writing its
// result fails the comparison instead of passing on an old 0.
kern_return_t UnknownOf(const TaskNames &names, int fd, natural_t *unknown) {
    *unknown = 0xdead;
    return GetPortStatusUnknown(names.task(), static_cast<mach_port_name_t>(fd), unknown);
}

// The descriptor asked about, everything to close, or a reason to skip.
struct Made {
    // Stays -1 when nothing was made; the test asserts it is not negative before it asks anything.
    int fd = -1;
    // Includes fd itself, so one pass over this list closes everything exactly once.
    std::vector<int> held;
    // When this is not empty the test leaves before its closing loop, so a maker that sets it
    // returns an empty held list.
    std::string skip;
};

Made PipeReadEnd() {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    // Bytes wait in it: the cell still has no number, not the 5.
    EXPECT_EQ(write(ends[1], "hello", 5), 5);
    // The read end is the one asked about. The write end is held only to be closed with it.
    return Made{ends[0], {ends[0], ends[1]}, {}};
}

Made FifoReadEnd() {
    char path[] = "/tmp/unknown-fifo-XXXXXX";
    // mkstemp finds a name nobody uses, but it makes a regular file; that file has to go before
    // mkfifo, which fails on a name that exists.
    int placeholder = mkstemp(path);
    EXPECT_GE(placeholder, 0);
    close(placeholder);
    unlink(path);
    EXPECT_EQ(mkfifo(path, 0600), 0);
    // The reader must open first. With O_NONBLOCK it opens at once without a writer, while a
    // non-blocking writer without a reader would fail with ENXIO.
    int reader = open(path, O_RDONLY | O_NONBLOCK);
    int writer = open(path, O_WRONLY | O_NONBLOCK);
    // The open descriptors keep the FIFO alive, so its name can go now and nothing stays in /tmp.
    unlink(path);
    return Made{reader, {reader, writer}, {}};
}

Made PtyMaster() {
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        return Made{-1, {}, std::string("no pty here: ") + strerror(errno)};
    }
    return Made{master, {master}, {}};
}

Made Inotify() {
    int watch = inotify_init1(IN_CLOEXEC);
    return Made{watch, {watch}, {}};
}

Made Fanotify() {
    // The call can be refused for lack of privilege or of kernel support, which says nothing about
    // the status fields, so a refusal becomes a skip with its errno text.
    int notify = fanotify_init(FAN_CLASS_NOTIF, O_RDONLY);
    if (notify < 0) {
        return Made{-1, {}, std::string("fanotify_init refused: ") + strerror(errno)};
    }
    return Made{notify, {notify}, {}};
}

Made PidFd() {
    // Called by number, so no libc wrapper is needed. The target is this process, which is alive
    // for the whole test.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (fd < 0) {
        return Made{-1, {}, std::string("pidfd_open refused: ") + strerror(errno)};
    }
    return Made{fd, {fd}, {}};
}

Made EventFd() {
    // The counter starts at 0, and 0 is a number the kernel shows: this case expects no unknown
    // bit.
    int fd = eventfd(0, 0);
    return Made{fd, {fd}, {}};
}

Made UnixPair() {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    return Made{pair[0], {pair[0], pair[1]}, {}};
}

struct UnknownCase {
    const char *what;
    // A function rather than a ready descriptor, because the parameter values are built when tests
    // are registered; the descriptor is made only when its case runs.
    Made (*make)();
    // The exact set of bits, compared for equality: one bit too many fails just as one missing
    // does.
    natural_t unknown;
};

class StatusUnknown : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(StatusUnknown, NamesTheFieldsNoKernelViewGives) {
    Made made = GetParam().make();
    if (!made.skip.empty()) {
        GTEST_SKIP() << made.skip;
    }
    ASSERT_GE(made.fd, 0);
    {
        // The inner block ends the life of names before the descriptors it was asked about are
        // closed.
        TaskNames names(getpid());
        // The status has to come first, since UnknownOf answers only about the last status that
        // succeeded.
        ASSERT_EQ(StatusOf(names, made.fd), KERN_SUCCESS);
        natural_t unknown = 0;
        ASSERT_EQ(UnknownOf(names, made.fd, &unknown), KERN_SUCCESS);
        EXPECT_EQ(unknown, GetParam().unknown);
    }
    for (int fd : made.held) {
        close(fd);
    }
}

// The pidfd case differs from the other unknown kinds in one bit: its limit is known and only its
// count is not. The last argument turns each label into the test's name, so labels must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StatusUnknown,
    ::testing::Values(UnknownCase{"pipe", PipeReadEnd, kQueue},
                      UnknownCase{"fifo", FifoReadEnd, kQueue},
                      UnknownCase{"terminal", PtyMaster, kQueue},
                      UnknownCase{"inotify", Inotify, kQueue},
                      UnknownCase{"fanotify", Fanotify, kQueue},
                      UnknownCase{"pidfd", PidFd, PORT_STATUS_UNKNOWN_MSGCOUNT},
                      UnknownCase{"eventfd", EventFd, 0}, UnknownCase{"unix_pair", UnixPair, 0}),
    [](const ::testing::TestParamInfo<UnknownCase> &info) { return info.param.what; });

// A counter beyond msgcount's range: that cell alone has no number.
TEST(StatusUnknown, EventCounterBeyondTheRangeIsThatCellAlone) {
    int event = eventfd(0, 0);
    // 2^32 is 4294967296, one more than a 32-bit cell can hold. Writing it to an eventfd adds it
    // to the counter, which started at 0.
    uint64_t add = uint64_t{1} << 32;
    ASSERT_EQ(write(event, &add, sizeof add), static_cast<ssize_t>(sizeof add));
    // The counterpart whose counter, 7, fits the cell.
    int small = eventfd(7, 0);
    {
        TaskNames names(getpid());
        natural_t unknown = 0;
        mach_port_status_t status{};
        mach_msg_type_number_t count = MACH_PORT_RECEIVE_STATUS_COUNT;
        ASSERT_EQ(mach_port_get_attributes(names.task(), static_cast<mach_port_name_t>(event),
                                           MACH_PORT_RECEIVE_STATUS,
                                           reinterpret_cast<mach_port_info_t>(&status), &count),
                  KERN_SUCCESS);
        EXPECT_EQ(status.mps_srights, 1); // the cells the kernel gives stay
        ASSERT_EQ(UnknownOf(names, event, &unknown), KERN_SUCCESS);
        EXPECT_EQ(unknown, PORT_STATUS_UNKNOWN_MSGCOUNT);
        // A new status on the same names replaces the answer, so the bit set for the large counter
        // must not carry over to the small one.
        ASSERT_EQ(StatusOf(names, small), KERN_SUCCESS);
        ASSERT_EQ(UnknownOf(names, small, &unknown), KERN_SUCCESS);
        EXPECT_EQ(unknown, 0u);
    }
    close(event);
    close(small);
}

// A pending real-time signal of a signalfd's mask: the kernel shows that
// one waits, not how many; a standard signal is counted.
TEST(StatusUnknown, PendingRealTimeSignalIsTheCountCellAlone) {
    // A standard signal is pending at most once per process, so one that waits counts as 1.
    // Real-time signals queue, so the same sign that one is pending leaves their number open.
    for (int signal : {SIGRTMIN + 1, SIGUSR2}) {
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, signal);
        sigset_t old;
        // Blocked before it is sent: otherwise the default action of either signal would end the
        // process, and the signalfd would have nothing pending to show.
        ASSERT_EQ(sigprocmask(SIG_BLOCK, &mask, &old), 0);
        int fd = signalfd(-1, &mask, SFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(kill(getpid(), signal), 0);
        {
            TaskNames names(getpid());
            mach_port_status_t status{};
            mach_msg_type_number_t count = MACH_PORT_RECEIVE_STATUS_COUNT;
            ASSERT_EQ(mach_port_get_attributes(names.task(), static_cast<mach_port_name_t>(fd),
                                               MACH_PORT_RECEIVE_STATUS,
                                               reinterpret_cast<mach_port_info_t>(&status), &count),
                      KERN_SUCCESS);
            natural_t unknown = 0;
            ASSERT_EQ(UnknownOf(names, fd, &unknown), KERN_SUCCESS);
            if (signal == SIGUSR2) {
                EXPECT_EQ(unknown, 0u);
                EXPECT_EQ(status.mps_msgcount, 1u);
            } else {
                EXPECT_EQ(unknown, PORT_STATUS_UNKNOWN_MSGCOUNT);
            }
        }
        // Reading takes the pending signal away. This must happen before the old mask returns, or
        // unblocking would deliver the signal and end the test process.
        signalfd_siginfo info{};
        EXPECT_EQ(read(fd, &info, sizeof info), static_cast<ssize_t>(sizeof info));
        close(fd);
        ASSERT_EQ(sigprocmask(SIG_SETMASK, &old, nullptr), 0);
    }
}

// The answer belongs to the last status answered: not to another name, not
// to a failed status, not to a listing taken since.
TEST(StatusUnknown, AnswersOnlyForTheLastStatusAnswered) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int event = eventfd(0, 0);
    {
        TaskNames names(getpid());
        natural_t unknown = 0;
        // No status has been asked through these names yet, so there is no answer to give.
        EXPECT_EQ(UnknownOf(names, ends[0], &unknown), KERN_INVALID_NAME);
        ASSERT_EQ(StatusOf(names, ends[0]), KERN_SUCCESS);
        // The answer held is the pipe's; another name is refused although it is a valid
        // descriptor.
        EXPECT_EQ(UnknownOf(names, event, &unknown), KERN_INVALID_NAME);
        ASSERT_EQ(StatusOf(names, event), KERN_SUCCESS);
        // One answer is kept, not one per name: the event's status has pushed out the pipe's.
        EXPECT_EQ(UnknownOf(names, ends[0], &unknown), KERN_INVALID_NAME);
        ASSERT_EQ(UnknownOf(names, event, &unknown), KERN_SUCCESS);
        EXPECT_EQ(unknown, 0u);
        // The write end has no receive right: the failed status leaves no answer.
        ASSERT_EQ(StatusOf(names, ends[0]), KERN_SUCCESS);
        EXPECT_EQ(StatusOf(names, ends[1]), KERN_INVALID_RIGHT);
        // The failed status also dropped the earlier good answer, so neither end of the pipe has
        // one now.
        EXPECT_EQ(UnknownOf(names, ends[0], &unknown), KERN_INVALID_NAME);
        EXPECT_EQ(UnknownOf(names, ends[1], &unknown), KERN_INVALID_NAME);
        // With no answer held, the name is refused before the null pointer is looked at. Once the
        // next status succeeds, the same call gets as far as the pointer and returns
        // KERN_INVALID_ARGUMENT.
        EXPECT_EQ(
            GetPortStatusUnknown(names.task(), static_cast<mach_port_name_t>(ends[0]), nullptr),
            KERN_INVALID_NAME);
        ASSERT_EQ(StatusOf(names, ends[0]), KERN_SUCCESS);
        EXPECT_EQ(
            GetPortStatusUnknown(names.task(), static_cast<mach_port_name_t>(ends[0]), nullptr),
            KERN_INVALID_ARGUMENT);
        // The pipe's answer is still held here, so it is the task name alone that gets this call
        // refused.
        EXPECT_EQ(GetPortStatusUnknown(0x77, static_cast<mach_port_name_t>(ends[0]), &unknown),
                  KERN_INVALID_NAME);
    }
    close(ends[0]);
    close(ends[1]);
    close(event);
}

} // namespace
