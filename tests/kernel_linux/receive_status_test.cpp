// Receive status and port-set members of real descriptors of this process.
#include "kernel/kernel.h"
#include "kernel/linux/mach/arrays.h"
#include "kernel/linux/target/session.h"
#include "own_task.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using linuxkerneltest::OwnDescriptors;
using linuxkerneltest::TaskNames;

namespace {

// Asks the kernel layer for the receive status and set members of descriptors this process really
// holds, and compares the answers with what the setup put there. Each test first creates its
// descriptors, then builds a TaskNames for its own pid in an inner scope, queries through Status,
// CountedStatus or the port calls, and closes the descriptors after that scope ends. The order
// matters, because the names are meant to cover descriptors that already exist. Signal tests also
// change the signal mask and must drain what they sent before restoring it. The last test checks
// that nothing stays held.
kern_return_t Status(const TaskNames &names, int fd, mach_port_status_t *status,
                     mach_port_flavor_t flavor = MACH_PORT_RECEIVE_STATUS,
                     mach_msg_type_number_t count = MACH_PORT_RECEIVE_STATUS_COUNT) {
    *status = mach_port_status_t{};
    // count goes in as the room offered and comes back as the size filled in, so a caller that
    // offers kCount + 2 must still see MACH_PORT_RECEIVE_STATUS_COUNT afterwards.
    kern_return_t err =
        mach_port_get_attributes(names.task(), static_cast<mach_port_name_t>(fd), flavor,
                                 reinterpret_cast<mach_port_info_t>(status), &count);
    if (err == KERN_SUCCESS) {
        EXPECT_EQ(count, MACH_PORT_RECEIVE_STATUS_COUNT);
    }
    return err;
}

void CloseAll(const std::vector<int> &fds) {
    for (int fd : fds) {
        close(fd);
    }
}

// Descriptors set up for one case: the one asked about and the expected queue.
struct Held {
    // Also listed in held, which is what gets closed; closing fd separately would close it twice.
    int fd = -1;
    std::vector<int> held;
    natural_t msgcount = 0;
    natural_t qlimit = 0;
    bool atLeast = false; // msgcount is a lower bound (UDP counts buffer space)
};

// The 100 bytes written to pair[1] wait unread at pair[0], so the reading end is the one asked
// about and msgcount is 100. A connected socket has no backlog, hence a qlimit of 0.
Held UnixPairUnread() {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(write(pair[1], std::string(100, 'x').data(), 100), 100);
    return Held{pair[0], {pair[0], pair[1]}, 100, 0};
}

// The writer's sock_diag second value is its unsent bytes, not a backlog.
Held UnixPairWriter() {
    Held setup = UnixPairUnread();
    // Same pair, asked from the end that wrote: nothing waits to be read there, so the expected
    // count drops from 100 to 0 while the peer still has its 100 bytes.
    setup.fd = setup.held[1];
    setup.msgcount = 0;
    return setup;
}

// Two clients connect and nobody accepts, so two connections wait in a queue with a backlog of 5:
// msgcount 2, qlimit 5.
Held UnixListener() {
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The pid keeps the name distinct between test processes that run at the same time.
    std::string name = "portspace-test-" + std::to_string(getpid());
    // Abstract address: nothing to clean up in the file system.
    memcpy(address.sun_path + 1, name.data(), name.size());
    // In an abstract address every byte within the length belongs to the name. The length
    // therefore stops after the leading zero byte and the name; sizeof address would make the
    // trailing zeros part of it.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    EXPECT_EQ(listen(listener, 5), 0);
    Held setup{listener, {listener}, 2, 5};
    for (int i = 0; i < 2; i++) {
        int client = socket(AF_UNIX, SOCK_STREAM, 0);
        // A stream connect completes as soon as the backlog has room, so this does not block
        // although accept is never called.
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr *>(&address), length), 0);
        setup.held.push_back(client);
    }
    return setup;
}

// A loopback listener with its address.
int TcpListener(sockaddr_in *address) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(address), sizeof *address), 0);
    // The bind left the port at 0, which lets the kernel pick a free one. getsockname writes the
    // chosen port back into address, which the clients need to connect.
    socklen_t length = sizeof *address;
    getsockname(listener, reinterpret_cast<sockaddr *>(address), &length);
    EXPECT_EQ(listen(listener, 5), 0);
    return listener;
}

Held TcpUnread() {
    sockaddr_in address{};
    int listener = TcpListener(&address);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Accepting takes the connection off the listener's queue, and the bytes written by the client
    // then wait at server, the descriptor asked about.
    int server = accept(listener, nullptr, nullptr);
    EXPECT_EQ(write(client, std::string(100, 'x').data(), 100), 100);
    // Loopback delivers synchronously, but give the stack a moment.
    for (int i = 0; i < 100; i++) {
        int pending = 0;
        // MSG_PEEK leaves the byte in the queue, so the count stays at 100, and MSG_DONTWAIT keeps
        // a slow delivery from blocking. The loop gives up after 100 tries of about a millisecond
        // each.
        if (recv(server, &pending, 1, MSG_PEEK | MSG_DONTWAIT) == 1) {
            break;
        }
        usleep(1000);
    }
    usleep(10000);
    return Held{server, {listener, client, server}, 100, 0};
}

// The TCP counterpart of UnixListener: two completed connections stay unaccepted, so the expected
// values are again 2 waiting out of 5.
Held TcpListenerPending() {
    sockaddr_in address{};
    int listener = TcpListener(&address);
    // inet_diag gives a TCP listener's pending connections and its backlog.
    Held setup{listener, {listener}, 2, 5};
    for (int i = 0; i < 2; i++) {
        int client = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        setup.held.push_back(client);
    }
    return setup;
}

// One datagram of 100 bytes is left unread. The buffer space charged for it is more than its
// payload, so the case sets atLeast and the test compares with >= instead of ==.
Held UdpDatagram() {
    int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(receiver, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    // Reads back the port the kernel chose at bind, so that sendto reaches this receiver.
    getsockname(receiver, reinterpret_cast<sockaddr *>(&address), &length);
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(sendto(sender, std::string(100, 'x').data(), 100, 0,
                     reinterpret_cast<sockaddr *>(&address), sizeof address),
              100);
    Held setup{receiver, {receiver, sender}, 100, 0};
    setup.atLeast = true;
    return setup;
}

Held EventCounter() {
    // The first argument is the counter's starting value, so 3 waits without any write.
    int event = eventfd(3, 0);
    return Held{event, {event}, 3, 0};
}

struct QueueCase {
    const char *what;
    // A function rather than a finished Held, so the descriptors are created when the test runs
    // and not when the cases are registered.
    Held (*make)();
};

class ReceiveQueue : public ::testing::TestWithParam<QueueCase> {};

TEST_P(ReceiveQueue, ShowsWhatWaits) {
    Held setup = GetParam().make();
    {
        // Built after make() so that the new descriptors are among the names, and destroyed before
        // CloseAll by the enclosing block.
        TaskNames names(getpid());
        mach_port_status_t status{};
        ASSERT_EQ(Status(names, setup.fd, &status), KERN_SUCCESS);
        if (setup.atLeast) {
            EXPECT_GE(status.mps_msgcount, setup.msgcount);
        } else {
            EXPECT_EQ(status.mps_msgcount, setup.msgcount);
        }
        EXPECT_EQ(status.mps_qlimit, setup.qlimit);
        EXPECT_EQ(status.mps_srights, 1); // these all hold their own send right
        EXPECT_EQ(status.mps_pset, 0u);
        EXPECT_EQ(status.mps_seqno, 0u);
        EXPECT_EQ(status.mps_flags, 0u);
    }
    CloseAll(setup.held);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveQueue,
                         ::testing::Values(QueueCase{"eventfd_count", EventCounter},
                                           QueueCase{"unix_pair_unread", UnixPairUnread},
                                           QueueCase{"unix_pair_writer", UnixPairWriter},
                                           QueueCase{"unix_listener", UnixListener},
                                           QueueCase{"tcp_unread", TcpUnread},
                                           QueueCase{"tcp_listener", TcpListenerPending},
                                           QueueCase{"udp_datagram", UdpDatagram}),
                         [](const ::testing::TestParamInfo<QueueCase> &info) {
                             return info.param.what;
                         });

// A one-shot timer's expiration waits in ticks. A periodic timer that has
// expired is not re-armed until a read, which counts every interval since:
// the kernel shows only the first, so its msgcount alone has no number.
TEST(ReceiveStatus, TimerExpirationsAreTheQueue) {
    int periodic = timerfd_create(CLOCK_MONOTONIC, 0);
    int oneShot = timerfd_create(CLOCK_MONOTONIC, 0);
    int idle = timerfd_create(CLOCK_MONOTONIC, 0);
    int notYet = timerfd_create(CLOCK_MONOTONIC, 0);
    // itimerspec holds the interval first and the first expiry second. This one fires after 1 ms
    // and then every 1 ms; once has a zero interval, so it fires a single time; later is first due
    // after 600 s. The timer called idle is never armed.
    itimerspec every{{0, 1000000}, {0, 1000000}};
    itimerspec once{{0, 0}, {0, 1000000}};
    itimerspec later{{1, 0}, {600, 0}};
    ASSERT_EQ(timerfd_settime(periodic, 0, &every, nullptr), 0);
    ASSERT_EQ(timerfd_settime(oneShot, 0, &once, nullptr), 0);
    ASSERT_EQ(timerfd_settime(notYet, 0, &later, nullptr), 0);
    // Thirty milliseconds let both 1 ms timers expire, and the periodic one many times over, while
    // notYet stays far from due.
    usleep(30000);
    {
        TaskNames names(getpid());
        mach_port_status_t status{};
        ASSERT_EQ(Status(names, periodic, &status), KERN_SUCCESS);
        natural_t unknown = 0;
        ASSERT_EQ(
            GetPortStatusUnknown(names.task(), static_cast<mach_port_name_t>(periodic), &unknown),
            KERN_SUCCESS);
        // The equality also says that no other field is flagged: only the count of the periodic
        // timer is unknown.
        EXPECT_EQ(unknown, PORT_STATUS_UNKNOWN_MSGCOUNT);
        ASSERT_EQ(Status(names, oneShot, &status), KERN_SUCCESS);
        ASSERT_EQ(
            GetPortStatusUnknown(names.task(), static_cast<mach_port_name_t>(oneShot), &unknown),
            KERN_SUCCESS);
        EXPECT_EQ(unknown, 0u);
        EXPECT_EQ(status.mps_msgcount, 1u);
        // Unlike an eventfd, which the queue cases expect to hold its own send right, a timer is
        // expected to have none.
        EXPECT_EQ(status.mps_srights, 0);
        ASSERT_EQ(Status(names, idle, &status), KERN_SUCCESS);
        EXPECT_EQ(status.mps_msgcount, 0u);
        ASSERT_EQ(Status(names, notYet, &status), KERN_SUCCESS);
        EXPECT_EQ(status.mps_msgcount, 0u);
    }
    uint64_t expirations = 0;
    // The read returns all intervals passed since the last read, about 30 here, which shows why a
    // count of 1 for this timer would have been wrong. It has to come after the status queries,
    // because it resets the expirations.
    EXPECT_EQ(read(periodic, &expirations, sizeof expirations),
              static_cast<ssize_t>(sizeof expirations));
    EXPECT_GT(expirations, 1u); // what the first tick alone would not tell
    CloseAll({periodic, oneShot, idle, notYet});
}

// The receive status of fd, and whether its msgcount is the kernel's: false
// when that cell alone is unknown (every other field known).
bool CountedStatus(const TaskNames &names, int fd, mach_port_status_t *status) {
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns bool.
    EXPECT_EQ(Status(names, fd, status), KERN_SUCCESS);
    // Starts nonzero so that a call which succeeds without writing the mask cannot pass for a
    // known count.
    natural_t unknown = 0xdead;
    EXPECT_EQ(GetPortStatusUnknown(names.task(), static_cast<mach_port_name_t>(fd), &unknown),
              KERN_SUCCESS);
    EXPECT_TRUE(unknown == 0 || unknown == PORT_STATUS_UNKNOWN_MSGCOUNT) << unknown;
    return unknown == 0;
}

// The counter fits msgcount or that cell alone has none: a larger one is not shown
// cut to the field's largest value.
struct CounterCase {
    const char *what;
    uint64_t count;
    bool counted;
};

class EventCounterRange : public ::testing::TestWithParam<CounterCase> {};

TEST_P(EventCounterRange, IsShownWhole) {
    const CounterCase &c = GetParam();
    int event = eventfd(0, 0);
    ASSERT_GE(event, 0);
    // A write adds its 8-byte value to the counter, which starts at 0, so the counter ends up at
    // exactly c.count. UINT64_MAX - 1 is the largest value an eventfd can hold, so none of the
    // cases blocks.
    ASSERT_EQ(write(event, &c.count, sizeof c.count), static_cast<ssize_t>(sizeof c.count));
    {
        TaskNames names(getpid());
        mach_port_status_t status{};
        EXPECT_EQ(CountedStatus(names, event, &status), c.counted);
        if (c.counted) {
            EXPECT_EQ(status.mps_msgcount, c.count);
        }
    }
    close(event);
}

// The border lies at 32 bits: 4294967295 is shown as it is, while 4294967296 must be reported as
// unknown and not as 0 or 4294967295.
INSTANTIATE_TEST_SUITE_P(Cases, EventCounterRange,
                         ::testing::Values(CounterCase{"largest_that_fits", UINT32_MAX, true},
                                           CounterCase{"one_more", uint64_t{UINT32_MAX} + 1, false},
                                           CounterCase{"largest_eventfd", UINT64_MAX - 1, false}),
                         [](const ::testing::TestParamInfo<CounterCase> &info) {
                             return info.param.what;
                         });

// What a read of a signalfd would return: the pending signals of its mask,
// the process's shared ones and the thread's own (one each for a standard
// signal). A queued real-time signal may wait more than once, and the
// kernel shows only that one waits: no count.
size_t ThreadCount() {
    size_t count = 0;
    DIR *tasks = opendir("/proc/self/task");
    // If the directory cannot be opened, the loop ends at once and the result is 0, which fails
    // the callers' check for exactly one thread.
    while (dirent *entry = tasks != nullptr ? readdir(tasks) : nullptr) {
        // Leaves out the "." and ".." entries; each other entry is one thread.
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    if (tasks != nullptr) {
        closedir(tasks);
    }
    return count;
}

// msgcount is compared only when counted is true; the real-time case leaves it at 0 as a filler.
struct SignalCase {
    const char *what;
    std::vector<int> shared;  // sent to the process (kill)
    std::vector<int> ownOnly; // sent to the thread (tgkill)
    bool counted;
    natural_t msgcount;
};

class SignalQueue : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalQueue, IsThePendingSignalsOfItsMask) {
    const SignalCase &c = GetParam();
    ASSERT_EQ(ThreadCount(), 1u) << "thread-private signals need one thread";
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGUSR1);
    sigaddset(&watched, SIGUSR2);
    sigaddset(&watched, SIGRTMIN + 2);
    sigset_t blocked = watched;
    sigaddset(&blocked, SIGWINCH); // pending, but not one of the set's
    sigset_t saved;
    // Blocking has to come before the first kill: an unblocked SIGUSR1 would end the process by
    // its default action instead of staying pending.
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &saved), 0);
    int signals = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    ASSERT_GE(signals, 0);
    // Pending in every case but outside the signalfd's mask, so a count that took in all pending
    // signals would be one too high.
    kill(getpid(), SIGWINCH);
    for (int number : c.shared) {
        // A standard signal that is already pending for the process is not queued again, so
        // sending SIGUSR1 twice leaves one.
        kill(getpid(), number);
    }
    for (int number : c.ownOnly) {
        // tgkill puts the signal in this thread's own pending set, separate from the shared one.
        // SIGUSR1 sent both ways therefore waits twice, and shared_and_own expects 2.
        syscall(SYS_tgkill, getpid(), gettid(), number);
    }
    {
        TaskNames names(getpid());
        mach_port_status_t status{};
        EXPECT_EQ(CountedStatus(names, signals, &status), c.counted);
        if (c.counted) {
            EXPECT_EQ(status.mps_msgcount, c.msgcount);
        }
        EXPECT_EQ(status.mps_qlimit, 0u);
        EXPECT_EQ(status.mps_srights, 0);
    }
    // Take what is pending before the mask is restored.
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so the read fails once nothing is left and the loop ends. A
    // SIGUSR1 or SIGUSR2 left pending would be delivered as soon as the old mask returns and end
    // the process.
    while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    close(signals);
    timespec none{0, 0};
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    // SIGWINCH is not in the signalfd's mask, so the loop above cannot take it. The zero timeout
    // makes this a poll that stops when none is pending.
    while (sigtimedwait(&winch, nullptr, &none) == SIGWINCH) {
    }
    ASSERT_EQ(sigprocmask(SIG_SETMASK, &saved, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignalQueue,
    ::testing::Values(SignalCase{"none", {}, {}, true, 0},
                      SignalCase{"shared", {SIGUSR1}, {}, true, 1},
                      SignalCase{"shared_twice_is_one", {SIGUSR1, SIGUSR1}, {}, true, 1},
                      SignalCase{"two_shared", {SIGUSR1, SIGUSR2}, {}, true, 2},
                      SignalCase{"own_thread", {}, {SIGUSR2}, true, 1},
                      SignalCase{"shared_and_own", {SIGUSR1}, {SIGUSR1}, true, 2},
                      SignalCase{"real_time", {SIGRTMIN + 2}, {}, false, 0}),
    [](const ::testing::TestParamInfo<SignalCase> &info) { return info.param.what; });

// Another thread's own signal is read only by that thread: the count
// depends on who reads, so there is none; the shared ones alone count while
// no thread has its own.
TEST(SignalQueue, AnotherThreadsOwnSignalLeavesNoCount) {
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGUSR1);
    sigaddset(&watched, SIGUSR2);
    sigset_t saved;
    // Done before the thread starts, because a new thread inherits the mask of its creator.
    // SIGUSR2 sent to it then stays pending instead of ending the process.
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &watched, &saved), 0);
    int signals = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    ASSERT_GE(signals, 0);
    kill(getpid(), SIGUSR1);
    // The thread blocks on this pipe, which keeps it alive, with its signal pending, until the
    // checks are over.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // Zero means not yet known, as no thread has that id. The main thread polls until the other
    // one has stored its own.
    std::atomic<pid_t> tid{0};
    std::thread other([&] {
        tid = gettid();
        char byte;
        EXPECT_EQ(read(go[0], &byte, 1), 1);
        timespec none{0, 0};
        sigset_t own;
        sigemptyset(&own);
        sigaddset(&own, SIGUSR2);
        // Takes the thread's own SIGUSR2 and at the same time proves that it was pending there.
        // The main thread's signalfd could not read it.
        EXPECT_EQ(sigtimedwait(&own, nullptr, &none), SIGUSR2);
    });
    while (tid == 0) {
        usleep(1000);
    }
    {
        TaskNames names(getpid());
        mach_port_status_t status{};
        // The second thread is already running but has no signal of its own, so the shared SIGUSR1
        // still gives a count of 1. A further thread alone does not make the count unknown.
        EXPECT_TRUE(CountedStatus(names, signals, &status));
        EXPECT_EQ(status.mps_msgcount, 1u);
        syscall(SYS_tgkill, getpid(), tid.load(), SIGUSR2);
        // Same descriptor and same TaskNames as before; only the signal sent to the other thread
        // has changed, so the answer has to come from the state at the time of the query.
        EXPECT_FALSE(CountedStatus(names, signals, &status));
    }
    // Released only after both queries, since the thread consumes its signal and exits once it
    // wakes.
    EXPECT_EQ(write(go[1], "x", 1), 1);
    other.join();
    signalfd_siginfo info{};
    while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    CloseAll({signals, go[0], go[1]});
    ASSERT_EQ(sigprocmask(SIG_SETMASK, &saved, nullptr), 0);
}

// The edges of the mask: signal 31, the last standard one, waits once;
// signal 32, the mask's first bit past them, is real-time and may wait
// more than once, so it leaves no count. glibc keeps 32 to itself, so its
// mask is set and blocked through the system calls.
struct SignalEdgeCase {
    const char *what;
    int signal;
    int sent;
    bool counted;
    natural_t msgcount;
};

class SignalQueueEdge : public ::testing::TestWithParam<SignalEdgeCase> {};

TEST_P(SignalQueueEdge, IsCountedOnlyForStandardSignals) {
    const SignalEdgeCase &c = GetParam();
    ASSERT_EQ(ThreadCount(), 1u) << "a thread's signals need one thread";
    // Signal n is bit n - 1 of the kernel's mask: 31 gives 0x40000000 and 32 gives 0x80000000.
    uint64_t mask = uint64_t{1} << (c.signal - 1);
    uint64_t saved = 0;
    // The raw call takes the size of the kernel's mask, 8 bytes here, and not that of glibc's
    // larger sigset_t. saved keeps the old mask in the same form for the restore at the end.
    ASSERT_EQ(syscall(SYS_rt_sigprocmask, SIG_BLOCK, &mask, &saved, sizeof mask), 0);
    int signals = static_cast<int>(
        syscall(SYS_signalfd4, -1, &mask, sizeof mask, SFD_NONBLOCK | SFD_CLOEXEC));
    ASSERT_GE(signals, 0);
    for (int i = 0; i < c.sent; i++) {
        // For signal 31 the second send merges with the first, so two sends still give 1. Signal
        // 32 has no count even after a single send.
        ASSERT_EQ(kill(getpid(), c.signal), 0);
    }
    {
        TaskNames names(getpid());
        mach_port_status_t status{};
        EXPECT_EQ(CountedStatus(names, signals, &status), c.counted);
        if (c.counted) {
            EXPECT_EQ(status.mps_msgcount, c.msgcount);
        }
    }
    signalfd_siginfo info{};
    // Empties the signalfd before the mask is restored, so that neither signal is delivered to the
    // process.
    while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    close(signals);
    ASSERT_EQ(syscall(SYS_rt_sigprocmask, SIG_SETMASK, &saved, nullptr, sizeof saved), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignalQueueEdge,
    ::testing::Values(SignalEdgeCase{"last_standard", 31, 1, true, 1},
                      SignalEdgeCase{"last_standard_twice_is_one", 31, 2, true, 1},
                      SignalEdgeCase{"first_past_the_standard", 32, 1, false, 0},
                      SignalEdgeCase{"first_past_the_standard_twice", 32, 2, false, 0}),
    [](const ::testing::TestParamInfo<SignalEdgeCase> &info) { return info.param.what; });

// fifo picks a named pipe over an anonymous one. keepWriter decides whether the write end is still
// open in this process when the status is taken.
struct SenderCase {
    const char *what;
    bool fifo;
    bool keepWriter;
};

class SendRightOfReadEnd : public ::testing::TestWithParam<SenderCase> {};

TEST_P(SendRightOfReadEnd, ExistsWhileThisProcessHoldsTheWriteEnd) {
    const SenderCase &c = GetParam();
    int ends[2] = {-1, -1};
    std::string path = "/tmp/portspace-fifo-" + std::to_string(getpid());
    if (c.fifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        // The read end comes first: with O_NONBLOCK it opens without a writer, and the blocking
        // open for writing then finds a reader. In the other order the write open would wait
        // forever.
        ends[0] = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ends[1] = open(path.c_str(), O_WRONLY);
        // Both ends are open, so the name is no longer needed, and removing it now leaves nothing
        // in /tmp if a later assertion fails.
        unlink(path.c_str());
    } else {
        ASSERT_EQ(pipe(ends), 0);
    }
    // An unrelated write end must not count.
    int other[2];
    ASSERT_EQ(pipe(other), 0);
    // Closed only after the unrelated pipe is open, so that pipe cannot receive the freed number.
    // Setting the entry to -1 makes the later CloseAll fail harmlessly on it instead of closing a
    // number that may be in use again.
    if (!c.keepWriter) {
        close(ends[1]);
        ends[1] = -1;
    }
    {
        TaskNames names(getpid());
        mach_port_status_t status{};
        ASSERT_EQ(Status(names, ends[0], &status), KERN_SUCCESS);
        // The same read end has one send right while the writer is open and none after it is
        // closed, although the unrelated pipe's write end is open in both cases.
        EXPECT_EQ(status.mps_srights, c.keepWriter ? 1 : 0);
        EXPECT_EQ(status.mps_msgcount, 0u);
    }
    CloseAll({ends[0], ends[1], other[0], other[1]});
}

INSTANTIATE_TEST_SUITE_P(Cases, SendRightOfReadEnd,
                         ::testing::Values(SenderCase{"pipe_with_writer", false, true},
                                           SenderCase{"pipe_alone", false, false},
                                           SenderCase{"fifo_with_writer", true, true},
                                           SenderCase{"fifo_alone", true, false}),
                         [](const ::testing::TestParamInfo<SenderCase> &info) {
                             return info.param.what;
                         });

class EpollMembers : public ::testing::TestWithParam<int> {};

TEST_P(EpollMembers, AreTheWatchedDescriptorsAndCountTowardsTheirSets) {
    int count = GetParam();
    int poll = epoll_create1(0);
    int second = epoll_create1(0);
    std::vector<int> watched;
    for (int i = 0; i < count; i++) {
        // New descriptors take the lowest free number and none is closed in this loop, so watched
        // is already in ascending order.
        watched.push_back(eventfd(0, 0));
        epoll_event event{EPOLLIN, {}};
        ASSERT_EQ(epoll_ctl(poll, EPOLL_CTL_ADD, watched.back(), &event), 0);
    }
    // A regular file cannot be watched; a pipe not in the set is a bystander.
    int bystander[2];
    ASSERT_EQ(pipe(bystander), 0);
    if (count > 0) {
        epoll_event event{EPOLLIN, {}};
        // The first eventfd is in both sets and the others only in poll, which gives the expected
        // mps_pset of 2 for index 0 and 1 for the rest.
        ASSERT_EQ(epoll_ctl(second, EPOLL_CTL_ADD, watched.front(), &event), 0);
    }
    {
        TaskNames names(getpid());
        mach_port_name_array_t members = nullptr;
        mach_msg_type_number_t memberCount = 0;
        ASSERT_EQ(mach_port_get_set_status(names.task(), poll, &members, &memberCount),
                  KERN_SUCCESS);
        // Holds for the empty set too: with no members the array must still be non-null and must
        // be given back with a size of 0.
        ASSERT_NE(members, nullptr);
        std::vector<int> got(members, members + memberCount);
        // The array belongs to the caller, who returns it with its exact size in bytes. The
        // members were copied into got beforehand.
        EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(members),
                                memberCount * sizeof(*members)),
                  KERN_SUCCESS);
        // The order of the members is not part of the check; sorting makes them comparable with
        // the ascending watched.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, watched);
        for (size_t i = 0; i < watched.size(); i++) {
            mach_port_status_t status{};
            ASSERT_EQ(Status(names, watched[i], &status), KERN_SUCCESS);
            EXPECT_EQ(status.mps_pset, i == 0 ? 2u : 1u) << watched[i];
        }
        mach_port_status_t status{};
        ASSERT_EQ(Status(names, bystander[0], &status), KERN_SUCCESS);
        EXPECT_EQ(status.mps_pset, 0u);
    }
    CloseAll(watched);
    CloseAll({poll, second, bystander[0], bystander[1]});
}

INSTANTIATE_TEST_SUITE_P(Sizes, EpollMembers, ::testing::Values(0, 7, 13));

enum class Query { Attributes, SetStatus };

// close and replace are applied after the TaskNames is built, so they describe a name that was
// valid when listed and changed before the query. flavor and count matter only for
// Query::Attributes.
struct ErrorCase {
    const char *what;
    Query query;
    int which; // index into the descriptors below
    bool close;
    bool replace;
    mach_port_flavor_t flavor;
    mach_msg_type_number_t count;
    kern_return_t expected;
};

// Positions in the fds vector of the test below; the two must stay in the same order.
constexpr int kReadEnd = 0, kWriteEnd = 1, kEvent = 2, kPoll = 3;

class WideQueryError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(WideQueryError, IsReported) {
    const ErrorCase &c = GetParam();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::vector<int> fds = {ends[0], ends[1], eventfd(0, 0), epoll_create1(0)};
    // The replacement is the read end of another pipe: another object for
    // every descriptor above, and for the eventfd another kind too.
    int spareEnds[2];
    ASSERT_EQ(pipe(spareEnds), 0);
    int spare = spareEnds[0];
    {
        TaskNames names(getpid());
        int fd = fds[static_cast<size_t>(c.which)];
        if (c.close) {
            close(fd);
        }
        if (c.replace) {
            // dup2 closes fd and puts the spare pipe's read end under the same number. The number
            // is open again but names another object, and the query must answer KERN_INVALID_NAME
            // rather than describe the newcomer.
            dup2(spare, fd);
        }
        kern_return_t err;
        if (c.query == Query::Attributes) {
            mach_port_status_t status{};
            err = Status(names, fd, &status, c.flavor, c.count);
        } else {
            mach_port_name_array_t members = nullptr;
            mach_msg_type_number_t memberCount = 0;
            err = mach_port_get_set_status(names.task(), fd, &members, &memberCount);
            // None of the set cases expects success, but if one succeeds its array still has to be
            // returned, or it would remain outstanding.
            if (err == KERN_SUCCESS) {
                vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(members),
                              memberCount * sizeof(*members));
            }
        }
        EXPECT_EQ(err, c.expected);
    }
    CloseAll(fds);
    CloseAll({spareEnds[0], spareEnds[1]});
}

constexpr mach_msg_type_number_t kCount = MACH_PORT_RECEIVE_STATUS_COUNT;

// Flavor 2 is the accepted one and 1 is refused. A count one short of kCount is refused, while two
// more than needed succeeds. Closed and replaced descriptors give the same error, and a live
// descriptor of the wrong kind gives KERN_INVALID_RIGHT.
INSTANTIATE_TEST_SUITE_P(
    Cases, WideQueryError,
    ::testing::Values(ErrorCase{"status_of_set", Query::Attributes, kPoll, false, false, 2, kCount,
                                KERN_INVALID_RIGHT},
                      ErrorCase{"status_of_write_end", Query::Attributes, kWriteEnd, false, false,
                                2, kCount, KERN_INVALID_RIGHT},
                      ErrorCase{"status_closed", Query::Attributes, kReadEnd, true, false, 2,
                                kCount, KERN_INVALID_NAME},
                      ErrorCase{"status_replaced", Query::Attributes, kReadEnd, false, true, 2,
                                kCount, KERN_INVALID_NAME},
                      ErrorCase{"status_event_closed", Query::Attributes, kEvent, true, false, 2,
                                kCount, KERN_INVALID_NAME},
                      ErrorCase{"status_event_replaced", Query::Attributes, kEvent, false, true, 2,
                                kCount, KERN_INVALID_NAME},
                      ErrorCase{"status_other_flavor", Query::Attributes, kEvent, false, false, 1,
                                kCount, KERN_INVALID_ARGUMENT},
                      ErrorCase{"status_short_count", Query::Attributes, kEvent, false, false, 2,
                                kCount - 1, KERN_INVALID_ARGUMENT},
                      ErrorCase{"status_long_count", Query::Attributes, kEvent, false, false, 2,
                                kCount + 2, KERN_SUCCESS},
                      ErrorCase{"members_of_eventfd", Query::SetStatus, kEvent, false, false, 2,
                                kCount, KERN_INVALID_RIGHT},
                      ErrorCase{"members_closed", Query::SetStatus, kPoll, true, false, 2, kCount,
                                KERN_INVALID_NAME},
                      ErrorCase{"members_replaced", Query::SetStatus, kPoll, false, true, 2, kCount,
                                KERN_INVALID_NAME}),
    [](const ::testing::TestParamInfo<ErrorCase> &info) { return info.param.what; });

// After a whole report's calls, failures included, this process holds the
// descriptors it held before and every array has come back.
TEST(Leaks, ReportCallsReleaseEverything) {
    // Taken before anything is opened. The second snapshot, held, adds the test's own descriptors,
    // so leaks by the calls and leaks by the setup show up in separate comparisons.
    std::set<std::string> before = OwnDescriptors();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Held unix = UnixListener();
    Held tcp = TcpUnread();
    int poll = epoll_create1(0);
    epoll_event event{EPOLLIN, {}};
    epoll_ctl(poll, EPOLL_CTL_ADD, ends[0], &event);
    std::set<std::string> held = OwnDescriptors();
    {
        TaskNames names(getpid());
        for (size_t i = 0; i < names.count(); i++) {
            mach_port_name_t name = names.name(i);
            mach_port_type_t type = names.TypeOf(name);
            // The bound itself is asked too, and every right is tried on every name whether it
            // fits or not. The results are ignored, since only what the calls leave behind matters
            // here.
            for (mach_port_right_t right = 0; right <= MACH_PORT_RIGHT_NUMBER; right++) {
                mach_port_urefs_t refs = 0;
                mach_port_get_refs(names.task(), name, right, &refs);
            }
            mach_port_status_t status{};
            Status(names, static_cast<int>(name), &status);
            mach_port_name_array_t members = nullptr;
            mach_msg_type_number_t memberCount = 0;
            if (mach_port_get_set_status(names.task(), name, &members, &memberCount) ==
                KERN_SUCCESS) {
                // Members may be handed out only for a name whose type says it is a port set.
                EXPECT_TRUE((type & MACH_PORT_TYPE_PORT_SET) != 0);
                // Four bytes too many must be refused and leave the array in place, which the
                // exact release right after it proves by succeeding. The order cannot be swapped,
                // as the array is gone after the exact one.
                EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(members),
                                        memberCount * sizeof(*members) + 4),
                          KERN_INVALID_ADDRESS);
                EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(members),
                                        memberCount * sizeof(*members)),
                          KERN_SUCCESS);
            }
        }
        // While the right is held it holds descriptors of its own.
        EXPECT_NE(OwnDescriptors(), held);
    }
    mach_port_name_t refused = MACH_PORT_NULL;
    // Two calls that must fail, for a pid of 0 and for a task name that was never handed out. They
    // come before the snapshot comparison so that a descriptor left open by a failure would show.
    EXPECT_EQ(task_for_pid(mach_task_self(), 0, &refused), KERN_FAILURE);
    EXPECT_EQ(mach_port_names(0x7777, nullptr, nullptr, nullptr, nullptr), KERN_INVALID_NAME);
    // The TaskNames is gone by now, so the descriptors it held must be closed and only the test's
    // own remain.
    EXPECT_EQ(held, OwnDescriptors());
    CloseAll(unix.held);
    CloseAll(tcp.held);
    CloseAll({ends[0], ends[1], poll});
    EXPECT_EQ(before, OwnDescriptors());
    // Descriptors alone would not show a forgotten array or task right, so the library's own
    // counters must be back at zero as well.
    EXPECT_EQ(linuxkernel::OutstandingArrays(), 0u);
    EXPECT_EQ(linuxkernel::OutstandingTaskRights(), 0u);
}

} // namespace
