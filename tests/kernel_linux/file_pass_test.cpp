// The kernel pass's records as the listing takes them: which records give
// the link text and access mode /proc would show, which go to /proc, which
// are left out; that a pipe's queue counts only for the row's object; and
// the other kinds' cells as the records give them.
#include <linux/types.h> // before the record, which the BPF program shares

#include "kernel/linux/target/bpf/file_record.h"
#include "kernel/linux/target/file_pass.h"
#include "kernel/linux/target/session.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

using linuxkernel::PassRecord;
using linuxkernel::PassText;

namespace {

// The same type bits can get different answers under different magics: S_IFIFO under kPipeFs has a
// text known from the record, under kTmpfs it goes to /proc. A case therefore has to set both.
constexpr uint32_t kPipeFs = 0x50495045;
constexpr uint32_t kSockFs = 0x534F434B;
constexpr uint32_t kAnonFs = 0x09041934;
constexpr uint32_t kMqueueFs = 0x19800202;
constexpr uint32_t kPidFs = 0x50494446;
constexpr uint32_t kExt4 = 0xEF53;
constexpr uint32_t kTmpfs = 0x01021994;

// Builds a zeroed record with inode 4242 and fd 7, the numbers the expected texts and rows below
// count on. In fileMode, 1 is read, 2 is write and 3 is both: the cases pair them with O_RDONLY,
// O_WRONLY and O_RDWR. A 0 is neither.
PassRecord Record(uint32_t magic, uint32_t mode, uint32_t fileMode, const char *name = "",
                  uint32_t flags = 0) {
    PassRecord record{};
    record.inode = 4242;
    record.fd = 7;
    record.magic = magic;
    record.mode = mode;
    record.fileMode = fileMode;
    record.flags = flags;
    // Zero-filled above: the last byte stays the terminator.
    memcpy(record.name, name, std::min(strlen(name), sizeof record.name - 1));
    return record;
}

// The text and accessMode are compared only where Known is expected, so the other cases carry ""
// and 0 merely to fill the fields.
struct TextCase {
    const char *what;
    PassRecord record;
    PassText expected;
    const char *text; // for Known
    unsigned accessMode;
};

class PassLinkTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(PassLinkTextTest, GivesWhatProcWouldShow) {
    const TextCase &c = GetParam();
    char text[linuxkernel::kPassTextSize];
    size_t length = 0;
    // 12345 is no access mode. Starting from 0 would hide a call that forgets to write the mode,
    // since O_RDONLY is 0.
    unsigned accessMode = 12345;
    // A wrong answer ends the case here, before the buffer and mode are compared, as they mean
    // something only after Known. The text is then taken by its length, without relying on a
    // terminator.
    ASSERT_EQ(linuxkernel::PassLinkText(c.record, text, &length, &accessMode), c.expected);
    if (c.expected == PassText::Known) {
        EXPECT_EQ(std::string(text, length), c.text);
        EXPECT_EQ(accessMode, c.accessMode);
    }
}

// googletest takes this as part of the test's name, so each "what" must be unique in its suite and
// made of letters, digits and underscores.
std::string CaseName(const testing::TestParamInfo<TextCase> &info) {
    return info.param.what;
}

// With 31 characters the name reaches the last byte before the terminator, where a whole name
// looks the same as a cut one. AskProc is expected even though this one still ends in its bracket.
const char kLongName[] = "[a_name_of_thirty_one_letters_]"; // fills the record's field

// A pipe or socket text is put together from the inode, as in "pipe:[4242]", while an anonymous
// inode's text takes the name as it stands, brackets or not. The magic matters before the type
// bits can rule a record out: S_IFREG is skipped on kExt4 but asked of /proc on kMqueueFs and
// kPidFs. A record without type bits is asked too, not dropped.
INSTANTIATE_TEST_SUITE_P(
    Records, PassLinkTextTest,
    testing::Values(
        TextCase{"pipe_read_end", Record(kPipeFs, S_IFIFO | 0600, 1), PassText::Known,
                 "pipe:[4242]", O_RDONLY},
        TextCase{"pipe_write_end", Record(kPipeFs, S_IFIFO | 0600, 2), PassText::Known,
                 "pipe:[4242]", O_WRONLY},
        TextCase{"socket", Record(kSockFs, S_IFSOCK | 0777, 3), PassText::Known, "socket:[4242]",
                 O_RDWR},
        TextCase{"eventfd", Record(kAnonFs, 0600, 3, "[eventfd]"), PassText::Known,
                 "anon_inode:[eventfd]", O_RDWR},
        TextCase{"inotify", Record(kAnonFs, 0600, 1, "inotify"), PassText::Known,
                 "anon_inode:inotify", O_RDONLY},
        TextCase{"anon_name_perhaps_cut", Record(kAnonFs, 0600, 3, kLongName), PassText::AskProc,
                 "", 0},
        TextCase{"anon_without_name", Record(kAnonFs, 0600, 3, ""), PassText::AskProc, "", 0},
        TextCase{"o_path", Record(kPipeFs, S_IFIFO | 0600, 0, "", O_PATH), PassText::AskProc, "",
                 0},
        TextCase{"neither_read_nor_write", Record(kSockFs, S_IFSOCK, 0), PassText::AskProc, "", 0},
        TextCase{"fifo_path", Record(kTmpfs, S_IFIFO | 0600, 1), PassText::AskProc, "", 0},
        TextCase{"character_device", Record(kTmpfs, S_IFCHR | 0620, 3), PassText::AskProc, "", 0},
        TextCase{"message_queue", Record(kMqueueFs, S_IFREG | 0600, 1), PassText::AskProc, "", 0},
        TextCase{"pidfd", Record(kPidFs, S_IFREG | 0600, 1), PassText::AskProc, "", 0},
        TextCase{"pipefs_not_fifo", Record(kPipeFs, S_IFREG | 0600, 1), PassText::AskProc, "", 0},
        TextCase{"regular_file", Record(kExt4, S_IFREG | 0644, 1), PassText::Skip, "", 0},
        TextCase{"directory", Record(kExt4, S_IFDIR | 0755, 1), PassText::Skip, "", 0},
        TextCase{"block_device", Record(kTmpfs, S_IFBLK | 0660, 1), PassText::Skip, "", 0},
        TextCase{"no_type_bits", Record(kExt4, 0600, 1), PassText::AskProc, "", 0}),
    CaseName);

// A right whose listing took the pass's one record of fd 7.
struct PassedRight {
    linuxkernel::TargetSession right;
    linuxkernel::PortEntry entry{};

    // The row takes its fd from the record, so the two match until a test changes entry.fd. Inode
    // and device are given apart from the record's, which lets a case describe a row that has come
    // to stand for another object.
    PassedRight(const PassRecord &record, uint64_t entryInode, uint64_t entryDevice) {
        right.pass.listed = true;
        right.pass.records.push_back(record);
        entry.fd = record.fd;
        entry.inode = entryInode;
        // A device of 0 means the listing holds no stat device for this row, which is how the
        // pipe, socket and anonymous cases are set up.
        if (entryDevice != 0) {
            right.snapshot.statDevices.emplace_back(entry.fd, entryDevice);
        }
    }
};

// A pipe and a FIFO differ here only by magic and device. The ring size of 16 is the limit the
// queue test expects back when the count is known.
PassRecord PipeRecord(uint32_t magic, uint64_t device, uint32_t state, uint64_t count) {
    PassRecord record = Record(magic, S_IFIFO | 0600, 1);
    record.device = device;
    record.countState = state;
    record.count = count;
    record.ringSize = 16;
    return record;
}

// Two answers are kept apart: "answers" is whether the pass speaks for the row at all, "known"
// whether it has a number. With true and false the caller gets an answer that says the count is
// unknown.
struct QueueCase {
    const char *what;
    PassRecord record;
    uint64_t entryInode;
    uint64_t entryDevice;
    bool answers;
    bool known;
    uint32_t msgcount;
};

class PassPipeQueueTest : public testing::TestWithParam<QueueCase> {};

TEST_P(PassPipeQueueTest, CountsOnlyForTheRowsObject) {
    const QueueCase &c = GetParam();
    PassedRight passed(c.record, c.entryInode, c.entryDevice);
    mach_port_status_t status{};
    // Starts as true so that a case expecting an unknown count passes only if the call itself
    // writes false.
    bool known = true;
    ASSERT_EQ(linuxkernel::PassPipeQueue(passed.right, passed.entry, &status, &known), c.answers);
    if (!c.answers) {
        // A refusal must leave the status as it was, since the caller may still fill it from
        // another source.
        EXPECT_EQ(status.mps_msgcount, 0u);
        return;
    }
    EXPECT_EQ(known, c.known);
    // An unknown count takes the limit with it: the record still has a ring size of 16, but both
    // cells stay 0.
    EXPECT_EQ(status.mps_msgcount, c.known ? c.msgcount : 0u);
    EXPECT_EQ(status.mps_qlimit, c.known ? 16u : 0u);
}

std::string QueueName(const testing::TestParamInfo<QueueCase> &info) {
    return info.param.what;
}

constexpr uint32_t kKnown = PORTSPACE_COUNT_KNOWN;

// Both FIFO cases have inode 4242 on the two sides; device 77 against 78 is what refuses the
// second, because inode numbers repeat between file systems. A count of 1ull << 32 does not fit 32
// bits and would be cut to 0, an empty pipe, so it is reported as unknown. Moved and too long
// rings are answered as unknown, while a record without a count is not answered.
INSTANTIATE_TEST_SUITE_P(
    Records, PassPipeQueueTest,
    testing::Values(
        QueueCase{"pipe", PipeRecord(kPipeFs, 0, kKnown, 1000), 4242, 0, true, true, 1000},
        QueueCase{"other_inode", PipeRecord(kPipeFs, 0, kKnown, 1000), 4243, 0, false, false, 0},
        QueueCase{"fifo_same_device", PipeRecord(kTmpfs, 77, kKnown, 5), 4242, 77, true, true, 5},
        QueueCase{"fifo_other_device", PipeRecord(kTmpfs, 77, kKnown, 5), 4242, 78, false, false,
                  0},
        QueueCase{"ring_moved", PipeRecord(kPipeFs, 0, PORTSPACE_COUNT_MOVED, 0), 4242, 0, true,
                  false, 0},
        QueueCase{"ring_too_long", PipeRecord(kPipeFs, 0, PORTSPACE_COUNT_LONG, 0), 4242, 0, true,
                  false, 0},
        QueueCase{"beyond_msgcount", PipeRecord(kPipeFs, 0, kKnown, 1ull << 32), 4242, 0, true,
                  false, 0},
        QueueCase{"no_count", PipeRecord(kPipeFs, 0, PORTSPACE_COUNT_NONE, 0), 4242, 0, false,
                  false, 0},
        QueueCase{"not_a_pipe", Record(kSockFs, S_IFSOCK, 3), 4242, 0, false, false, 0}),
    QueueName);

TEST(PassPipeQueue, NothingWithoutAPassListing) {
    PassedRight passed(PipeRecord(kPipeFs, 0, kKnown, 9), 4242, 0);
    // The record stays in place and would match, so the refusals below come from the flag alone.
    passed.right.pass.listed = false;
    mach_port_status_t status{};
    bool known = false;
    EXPECT_FALSE(linuxkernel::PassPipeQueue(passed.right, passed.entry, &status, &known));
    EXPECT_FALSE(linuxkernel::ListedByPass(passed.right, passed.entry));
    EXPECT_FALSE(linuxkernel::PassAnswersQueue(passed.right, passed.entry));
}

// The two questions differ: ListedByPass asks whether the row came from the pass, PassAnswersQueue
// whether its queue can be had without looking at the descriptor again. The epoll set below is
// listed by the pass and yet needs that second look.
TEST(PassPipeQueue, ListedRowsAreThePassesOwn) {
    PassedRight pipe(PipeRecord(kPipeFs, 0, kKnown, 9), 4242, 0);
    EXPECT_TRUE(linuxkernel::ListedByPass(pipe.right, pipe.entry));
    EXPECT_TRUE(linuxkernel::PassAnswersQueue(pipe.right, pipe.entry));
    // A FIFO is listed by /proc: its row is looked at again.
    PassedRight fifo(PipeRecord(kTmpfs, 77, kKnown, 9), 4242, 77);
    EXPECT_FALSE(linuxkernel::ListedByPass(fifo.right, fifo.entry));
    EXPECT_FALSE(linuxkernel::PassAnswersQueue(fifo.right, fifo.entry));
    // A socket's row is the pass's, its queue asked by the record's inode.
    PassedRight socket(Record(kSockFs, S_IFSOCK, 3), 4242, 0);
    EXPECT_TRUE(linuxkernel::ListedByPass(socket.right, socket.entry));
    EXPECT_TRUE(linuxkernel::PassAnswersQueue(socket.right, socket.entry));
    // An epoll set's members come from its fdinfo by number: looked at again.
    PassedRight set(Record(kAnonFs, 0600, 1, "[eventpoll]"), 0, 0);
    EXPECT_TRUE(linuxkernel::ListedByPass(set.right, set.entry));
    EXPECT_FALSE(linuxkernel::PassAnswersQueue(set.right, set.entry));
    // Another descriptor than the record's.
    socket.entry.fd = 8;
    EXPECT_FALSE(linuxkernel::ListedByPass(socket.right, socket.entry));
}

// Each refusal changes one thing from the record that succeeds: the timer keeps the known count of
// 5 under another name, and the unread one keeps the name but loses the known state.
TEST(PassEventCount, OnlyAnEventfdsKnownCounter) {
    PassRecord counter = Record(kAnonFs, 0600, 3, "[eventfd]");
    counter.countState = PORTSPACE_COUNT_KNOWN;
    counter.count = 5;
    PassedRight eventfd(counter, 0, 0);
    uint64_t count = 0;
    ASSERT_TRUE(linuxkernel::PassEventCount(eventfd.right, eventfd.entry, &count));
    EXPECT_EQ(count, 5u);
    PassRecord timer = counter;
    // "[timerfd]" is as long as "[eventfd]", so the copy fits where the old name was and ends at
    // the same byte.
    strcpy(timer.name, "[timerfd]");
    PassedRight timerfd(timer, 0, 0);
    EXPECT_FALSE(linuxkernel::PassEventCount(timerfd.right, timerfd.entry, &count));
    counter.countState = PORTSPACE_COUNT_NONE;
    PassedRight unread(counter, 0, 0);
    EXPECT_FALSE(linuxkernel::PassEventCount(unread.right, unread.entry, &count));
}

// A record of the kind the pass read with its number, as the BPF program
// writes it.
PassRecord KindRecord(uint32_t magic, uint32_t mode, const char *name, uint32_t kind,
                      uint32_t state, uint64_t count, uint32_t limit) {
    PassRecord record = Record(magic, mode, 3, name);
    // The kind is stored beside the name because a name does not prove that the number was read:
    // the "signals_of_threads" case below is named "[signalfd]" but has no kind, and is refused.
    record.countKind = kind;
    record.countState = state;
    record.count = count;
    record.limit = limit;
    return record;
}

PassRecord SocketRecord(uint32_t state, uint64_t count, uint32_t limit) {
    return KindRecord(kSockFs, S_IFSOCK | 0777, "", PORTSPACE_KIND_SOCKET, state, count, limit);
}

PassRecord AnonRecord(const char *name, uint32_t kind, uint32_t state, uint64_t count,
                      uint32_t limit) {
    return KindRecord(kAnonFs, 0600, name, kind, state, count, limit);
}

constexpr natural_t kNoCount = PORT_STATUS_UNKNOWN_MSGCOUNT;
constexpr natural_t kNoCountNorLimit = PORT_STATUS_UNKNOWN_MSGCOUNT | PORT_STATUS_UNKNOWN_QLIMIT;

// The kind asked for is separate from the one in the record, so that a case can ask wrongly, such
// as a socket's record asked as a ring.
struct StatusCase {
    const char *what;
    PassRecord record;
    linuxkernel::PassKind askedAs;
    bool answers;
    uint32_t msgcount;
    uint32_t qlimit;
    natural_t unknown;
};

class PassStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(PassStatusTest, GivesTheCellsTheRecordRead) {
    const StatusCase &c = GetParam();
    PassedRight passed(c.record, 4242, 0);
    mach_port_status_t status{};
    ASSERT_EQ(linuxkernel::PassStatus(&passed.right, passed.entry, c.askedAs, &status), c.answers);
    EXPECT_EQ(status.mps_msgcount, c.msgcount);
    EXPECT_EQ(status.mps_qlimit, c.qlimit);
    // What could not be read is marked in the session, not in the status. Without these bits a
    // cell of 0 would look like an empty queue.
    EXPECT_EQ(passed.right.statusUnknown.fields, c.unknown);
    // The record has nothing for these two cells, so they must still be 0 afterwards.
    EXPECT_EQ(status.mps_pset, 0u);
    EXPECT_EQ(status.mps_srights, 0);
}

std::string StatusName(const testing::TestParamInfo<StatusCase> &info) {
    return info.param.what;
}

using linuxkernel::PassKind;
constexpr uint32_t kMoved = PORTSPACE_COUNT_MOVED;
constexpr uint32_t kUntold = PORTSPACE_COUNT_UNTOLD;

// A socket or ring that moved loses both count and limit, but a timer only its count, as its limit
// is not reported: the "timer" case has 5 in the record and expects 0. An untold count is withheld
// even when the record holds one, as with the 4 of the expired periodic timer. A socket count
// beyond 32 bits loses the count and keeps the limit.
INSTANTIATE_TEST_SUITE_P(
    Records, PassStatusTest,
    testing::Values(
        StatusCase{"socket", SocketRecord(kKnown, 100, 0), PassKind::Socket, true, 100, 0, 0},
        StatusCase{"listener", SocketRecord(kKnown, 2, 9), PassKind::Socket, true, 2, 9, 0},
        StatusCase{"socket_moved", SocketRecord(kMoved, 0, 0), PassKind::Socket, true, 0, 0,
                   kNoCountNorLimit},
        StatusCase{"socket_left_to_proc", SocketRecord(PORTSPACE_COUNT_NONE, 0, 0),
                   PassKind::Socket, false, 0, 0, 0},
        StatusCase{"socket_asked_as_ring", SocketRecord(kKnown, 100, 0), PassKind::IoUring, false,
                   0, 0, 0},
        StatusCase{"socket_beyond_msgcount", SocketRecord(kKnown, 1ull << 32, 0), PassKind::Socket,
                   true, 0, 0, kNoCount},
        StatusCase{"ring", AnonRecord("[io_uring]", PORTSPACE_KIND_IO_URING, kKnown, 8, 16),
                   PassKind::IoUring, true, 8, 16, 0},
        StatusCase{"ring_moved", AnonRecord("[io_uring]", PORTSPACE_KIND_IO_URING, kMoved, 0, 0),
                   PassKind::IoUring, true, 0, 0, kNoCountNorLimit},
        StatusCase{"timer", AnonRecord("[timerfd]", PORTSPACE_KIND_TIMERFD, kKnown, 1, 5),
                   PassKind::TimerFd, true, 1, 0, 0},
        StatusCase{"timer_periodic_expired",
                   AnonRecord("[timerfd]", PORTSPACE_KIND_TIMERFD, kUntold, 4, 0),
                   PassKind::TimerFd, true, 0, 0, kNoCount},
        StatusCase{"timer_moved", AnonRecord("[timerfd]", PORTSPACE_KIND_TIMERFD, kMoved, 0, 0),
                   PassKind::TimerFd, true, 0, 0, kNoCount},
        StatusCase{"timer_asked_as_signals",
                   AnonRecord("[timerfd]", PORTSPACE_KIND_TIMERFD, kKnown, 1, 0),
                   PassKind::SignalFd, false, 0, 0, 0},
        StatusCase{"signals", AnonRecord("[signalfd]", PORTSPACE_KIND_SIGNALFD, kKnown, 3, 0),
                   PassKind::SignalFd, true, 3, 0, 0},
        StatusCase{"real_time_signals",
                   AnonRecord("[signalfd]", PORTSPACE_KIND_SIGNALFD, kUntold, 0, 0),
                   PassKind::SignalFd, true, 0, 0, kNoCount},
        StatusCase{"signals_of_threads",
                   AnonRecord("[signalfd]", PORTSPACE_KIND_NONE, PORTSPACE_COUNT_NONE, 0, 0),
                   PassKind::SignalFd, false, 0, 0, 0}),
    StatusName);

// The same ring is refused first for another descriptor and then, with fd 7 restored, for a pass
// that did not list, so each condition is seen to refuse by itself.
TEST(PassStatus, OnlyForTheListedDescriptor) {
    PassedRight ring(AnonRecord("[io_uring]", PORTSPACE_KIND_IO_URING, kKnown, 8, 16), 0, 0);
    mach_port_status_t status{};
    EXPECT_TRUE(linuxkernel::PassAnswersQueue(ring.right, ring.entry));
    ring.entry.fd = 8;
    EXPECT_FALSE(linuxkernel::PassStatus(&ring.right, ring.entry, PassKind::IoUring, &status));
    EXPECT_FALSE(linuxkernel::PassAnswersQueue(ring.right, ring.entry));
    ring.entry.fd = 7;
    ring.right.pass.listed = false;
    EXPECT_FALSE(linuxkernel::PassStatus(&ring.right, ring.entry, PassKind::IoUring, &status));
    EXPECT_EQ(status.mps_msgcount, 0u);
    // A ring the pass did not read is asked of its fdinfo, after a look.
    PassedRight unread(AnonRecord("[io_uring]", PORTSPACE_KIND_NONE, PORTSPACE_COUNT_NONE, 0, 0), 0,
                       0);
    EXPECT_FALSE(linuxkernel::PassAnswersQueue(unread.right, unread.entry));
}

TEST(PassEpollItems, AnEmptySetNeedsNoRead) {
    // Starts away from 0 so that the empty set's count must really be written.
    uint64_t items = 99;
    PassedRight empty(AnonRecord("[eventpoll]", PORTSPACE_KIND_EPOLL, kKnown, 0, 0), 0, 0);
    ASSERT_TRUE(linuxkernel::PassEpollItems(empty.right, empty.entry, &items));
    EXPECT_EQ(items, 0u);
    EXPECT_TRUE(linuxkernel::PassAnswersMembers(empty.right, empty.entry));
    PassedRight three(AnonRecord("[eventpoll]", PORTSPACE_KIND_EPOLL, kKnown, 3, 0), 0, 0);
    ASSERT_TRUE(linuxkernel::PassEpollItems(three.right, three.entry, &items));
    EXPECT_EQ(items, 3u);
    // The pass tells how many members there are but not which, so any count above 0 still needs a
    // read; 0 already is the whole answer.
    EXPECT_FALSE(linuxkernel::PassAnswersMembers(three.right, three.entry));
    // A set whose count could not be finished must not pass for an empty one, although its record
    // also holds 0.
    for (uint32_t state : {kMoved, static_cast<uint32_t>(PORTSPACE_COUNT_LONG)}) {
        PassedRight moved(AnonRecord("[eventpoll]", PORTSPACE_KIND_EPOLL, state, 0, 0), 0, 0);
        EXPECT_FALSE(linuxkernel::PassEpollItems(moved.right, moved.entry, &items));
        EXPECT_FALSE(linuxkernel::PassAnswersMembers(moved.right, moved.entry));
    }
    empty.right.pass.listed = false;
    EXPECT_FALSE(linuxkernel::PassAnswersMembers(empty.right, empty.entry));
}

} // namespace

// A FIFO's record with the path the pass read names the FIFO on its own,
// but not on a file system whose stat gives another device, nor without a
// path, an access mode, or one that is a path at all.
struct FifoPathCase {
    const char *what;
    uint32_t magic;
    const char *path; // nullptr: the pass gave none
    uint32_t fileMode;
    uint32_t flags;
    bool named;
};

class PassFifoPathTest : public testing::TestWithParam<FifoPathCase> {};

TEST_P(PassFifoPathTest, NamesTheFifoOnlyWhereStatWouldAgree) {
    const FifoPathCase &c = GetParam();
    // The device is 77 here and in the row below, so a refusal in this table comes from the magic,
    // path, mode or flags and not from a mismatch of objects.
    PassRecord record = PipeRecord(c.magic, 77, kKnown, 3);
    record.fileMode = c.fileMode;
    record.flags = c.flags;
    PassedRight fifo(record, 4242, 77);
    if (c.path != nullptr) {
        // The paths of a pass share one string, and a record points into it by offset and length.
        // "/elsewhere" is 10 characters, so pathAt is 10; a lookup that ignored the offset would
        // return the wrong text.
        fifo.right.pass.paths = std::string("/elsewhere") + c.path;
        // The session holds its own copy of the record, so the path has to be set on that copy and
        // not on the local one.
        fifo.right.pass.records[0].pathAt = 10;
        fifo.right.pass.records[0].pathLength = static_cast<uint32_t>(strlen(c.path));
    }
    std::string_view path;
    EXPECT_EQ(linuxkernel::PassFifoPath(fifo.right.pass, fifo.right.pass.records[0], &path),
              c.named);
    if (c.named) {
        EXPECT_EQ(path, c.path);
    }
    // A pipe is the pass's by its "pipe:[inode]" text, path or not.
    EXPECT_EQ(linuxkernel::ListedByPass(fifo.right, fifo.entry), c.named || c.magic == kPipeFs);
}

std::string FifoPathName(const testing::TestParamInfo<FifoPathCase> &info) {
    return info.param.what;
}

// The btrfs and overlayfs cases are built like the tmpfs one, with a usable path and mode, and are
// refused by magic alone. A " (deleted)" ending stays part of the path returned. A path that does
// not start with a slash is refused, and so is one on pipefs, where the row is still listed by its
// inode text.
INSTANTIATE_TEST_SUITE_P(
    Records, PassFifoPathTest,
    testing::Values(FifoPathCase{"tmpfs", kTmpfs, "/tmp/fifo", 1, 0, true},
                    FifoPathCase{"ext4_deleted", kExt4, "/run/f (deleted)", 3, 0, true},
                    FifoPathCase{"no_path", kTmpfs, nullptr, 1, 0, false},
                    FifoPathCase{"btrfs", 0x9123683E, "/home/fifo", 1, 0, false},
                    FifoPathCase{"overlayfs", 0x794C7630, "/tmp/fifo", 1, 0, false},
                    FifoPathCase{"o_path", kTmpfs, "/tmp/fifo", 0, O_PATH, false},
                    FifoPathCase{"not_a_path", kTmpfs, "fifo", 1, 0, false},
                    FifoPathCase{"pipefs", kPipeFs, "/tmp/fifo", 1, 0, false}),
    FifoPathName);
