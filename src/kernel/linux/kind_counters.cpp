// eventfd and timerfd: what waits is a counter in the descriptor's fdinfo
// ("eventfd-count:", "ticks:"). Every descriptor of one of these kinds has
// the same link text, so the row's look at the link cannot tell one from
// another; the fdinfo read tells the kind (another kind has no such line)
// and, where the kernel prints "ino:", that the file is still an anon-inode
// one.
#include "kernel/linux/anon_inode.h"
#include "kernel/linux/kind_table.h"
#include "kernel/linux/task_right.h"

namespace linuxkernel {
namespace {

kern_return_t ReadCounter(TaskRight *right, const PortEntry &entry, std::string_view key,
                          unsigned base, natural_t *value) {
    uint64_t number = 0;
    kern_return_t err = ReadAnonFdinfoNumber(right, entry, key, base, &number);
    if (err != KERN_SUCCESS) {
        return err;
    }
    // A count the field cannot hold is not the kernel's once cut.
    if (number > UINT32_MAX) {
        return KERN_FAILURE;
    }
    *value = static_cast<natural_t>(number);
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
    .otherEnds = nullptr, // the endpoint change gives it
};

const FdKindOps kTimerFdKind{
    .name = "timerfd",
    .byText = TimerFdText,
    .rights = MACH_PORT_TYPE_RECEIVE,
    .receiveStatus = TimerFdStatus,
    .statusChecksObject = true,
    .identity = AnonFileId,
    .otherEnds = nullptr, // the endpoint change gives it
};

} // namespace linuxkernel
