// eventfd and timerfd: what waits is a counter in the descriptor's fdinfo
// ("eventfd-count:", "ticks:"). Every descriptor of one of these kinds has
// the same link text, so the row's look at the link cannot tell one from
// another; the fdinfo read tells the kind (another kind has no such line)
// and, where the kernel prints "ino:", that the file is still an anon-inode
// one. Where the row's look was the -e sort's read of the eventfd's number,
// the counter counts only from the file of that number.
#include "kernel/linux/ends/rules.h"
#include "kernel/linux/kinds/anon_inode.h"
#include "kernel/linux/proc/dir_entries.h"
#include "kernel/linux/proc/proc_text.h"
#include "kernel/linux/target/file_pass.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/session.h"

namespace linuxkernel {
namespace {

// A count the field cannot hold is not the kernel's once cut: that cell
// alone has no number.
kern_return_t KeepCount(TargetSession *right, uint64_t number, natural_t *value) {
    if (number > UINT32_MAX) {
        right->statusUnknown.fields |= PORT_STATUS_UNKNOWN_MSGCOUNT;
        return KERN_SUCCESS;
    }
    *value = static_cast<natural_t>(number);
    return KERN_SUCCESS;
}

kern_return_t EventFdStatus(TargetSession *right, const PortEntry &entry,
                            mach_port_status_t *status) {
    uint64_t count = 0;
    // The counter the kernel pass read with the listed file, where it did.
    if (PassEventCount(*right, entry, &count)) {
        return KeepCount(right, count, &status->mps_msgcount);
    }
    uint64_t lookedAt = 0;
    if (!EarlyLookKey(*right, entry, &lookedAt)) {
        kern_return_t err = ReadAnonFdinfoNumber(right, entry, "eventfd-count:", 16, &count);
        return err != KERN_SUCCESS ? err : KeepCount(right, count, &status->mps_msgcount);
    }
    // The row's look read the file's number (-e): a counter of another
    // eventfd in its place now is not the row's.
    char text[1024];
    std::string_view info;
    std::string_view field;
    kern_return_t err =
        ReadAnonFdinfo(right, entry, "eventfd-count:", text, sizeof text, &info, &field);
    if (err != KERN_SUCCESS) {
        return err;
    }
    std::string_view id;
    uint64_t number = 0;
    if (!FindField(info, "eventfd-id:", &id) || !ParseNumber(id, 10, &number) ||
        number != lookedAt) {
        return KERN_INVALID_NAME;
    }
    return ParseNumber(field, 16, &count) ? KeepCount(right, count, &status->mps_msgcount)
                                          : KERN_FAILURE;
}

// The kernel counts a timer's first expiration in "ticks:" and re-arms a
// periodic one only when it is read, counting the intervals since then: an
// expired periodic timer's count is not shown, only that one waits, so its
// msgcount alone has no number.
kern_return_t TimerFdStatus(TargetSession *right, const PortEntry &entry,
                            mach_port_status_t *status) {
    // The same rule, where the kernel pass read the listed timer.
    if (PassStatus(right, entry, PassKind::TimerFd, status)) {
        return KERN_SUCCESS;
    }
    char text[1024];
    std::string_view info;
    std::string_view field;
    kern_return_t err = ReadAnonFdinfo(right, entry, "ticks:", text, sizeof text, &info, &field);
    uint64_t ticks = 0;
    if (err != KERN_SUCCESS) {
        return err;
    }
    if (!ParseNumber(field, 10, &ticks)) {
        return KERN_FAILURE;
    }
    std::string_view interval;
    bool periodic = !FindField(info, "it_interval:", &interval) || !interval.starts_with("(0, 0)");
    if (ticks != 0 && periodic) {
        right->statusUnknown.fields |= PORT_STATUS_UNKNOWN_MSGCOUNT;
        return KERN_SUCCESS;
    }
    return KeepCount(right, ticks, &status->mps_msgcount);
}

bool EventFdKey(int fdinfoDirFd, uint32_t fd, uint64_t *key) {
    char name[12];
    FormatNumber(fd, name);
    char text[512];
    ssize_t got = ReadHeadAt(fdinfoDirFd, name, text, sizeof text);
    std::string_view value;
    return got > 0 &&
           FindField(std::string_view(text, static_cast<size_t>(got)), "eventfd-id:", &value) &&
           ParseNumber(value, 10, key);
}

bool EventFdText(std::string_view link) {
    return link == "anon_inode:[eventfd]";
}

bool TimerFdText(std::string_view link) {
    return link == "anon_inode:[timerfd]";
}

} // namespace

const FdKindOps kEventFdKind{
    .name = "eventfd",
    .byText = EventFdText,
    .rights = MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE,
    .receiveStatus = EventFdStatus,
    .statusChecksObject = true,
    .fileId = AnonFileId,
    .otherEnds = SameFileEnds,
    .fileKey = EventFdKey,
    .passKey = PassEventId,
};

const FdKindOps kTimerFdKind{
    .name = "timerfd",
    .byText = TimerFdText,
    .rights = MACH_PORT_TYPE_RECEIVE,
    .receiveStatus = TimerFdStatus,
    .statusChecksObject = true,
    .fileId = AnonFileId,
    .otherEnds = SameFileEnds,
};

} // namespace linuxkernel
