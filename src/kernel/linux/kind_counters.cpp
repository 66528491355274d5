// eventfd and timerfd: what waits is a counter in the descriptor's fdinfo
// ("eventfd-count:", "ticks:"). Every descriptor of one of these kinds has
// the same link text, so the row's look at the link cannot tell one from
// another; the fdinfo read tells the kind (another kind has no such line)
// and, where the kernel prints "ino:", that the file is still an anon-inode
// one.
#include "kernel/linux/anon_inode.h"
#include "kernel/linux/dir_entries.h"
#include "kernel/linux/endpoint_rules.h"
#include "kernel/linux/kind_table.h"
#include "kernel/linux/proc_text.h"
#include "kernel/linux/task_right.h"

namespace linuxkernel {
namespace {

natural_t Clamp(uint64_t value) {
    return value > UINT32_MAX ? UINT32_MAX : static_cast<natural_t>(value);
}

kern_return_t ReadCounter(TaskRight *right, const PortEntry &entry, std::string_view key,
                          unsigned base, natural_t *value) {
    int fdinfoDirFd = FdinfoDir(right);
    if (fdinfoDirFd < 0) {
        return KERN_FAILURE;
    }
    char name[12];
    FormatNumber(entry.fd, name);
    char text[1024];
    ssize_t got = ReadHeadAt(fdinfoDirFd, name, text, sizeof text);
    if (got < 0) {
        return KERN_INVALID_NAME; // closed since the listing
    }
    std::string_view info(text, static_cast<size_t>(got));
    std::string_view field;
    uint64_t number = 0;
    if (!FindField(info, key, &field)) {
        return KERN_INVALID_NAME; // no longer a descriptor of this kind
    }
    FileId shared{};
    uint64_t inode = 0;
    if (FindField(info, "ino:", &field) && ParseNumber(field, 10, &inode) &&
        SharedAnonInode(right, &shared) && inode != shared.inode) {
        return KERN_INVALID_NAME;
    }
    if (!FindField(info, key, &field) || !ParseNumber(field, base, &number)) {
        return KERN_FAILURE;
    }
    *value = Clamp(number);
    return KERN_SUCCESS;
}

kern_return_t EventFdStatus(TaskRight *right, const PortEntry &entry, mach_port_status_t *status) {
    return ReadCounter(right, entry, "eventfd-count:", 16, &status->mps_msgcount);
}

kern_return_t TimerFdStatus(TaskRight *right, const PortEntry &entry, mach_port_status_t *status) {
    return ReadCounter(right, entry, "ticks:", 10, &status->mps_msgcount);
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
    .identity = AnonFileId,
    .otherEnds = SameFileEnds,
};

const FdKindOps kTimerFdKind{
    .name = "timerfd",
    .byText = TimerFdText,
    .rights = MACH_PORT_TYPE_RECEIVE,
    .receiveStatus = TimerFdStatus,
    .statusChecksObject = true,
    .identity = AnonFileId,
    .otherEnds = SameFileEnds,
};

} // namespace linuxkernel
