// inotify, fanotify and pidfd: receive rights whose queue the kernel does
// not show to other processes. msgcount has no number; nor has qlimit for
// the notification queues, whose limit was fixed when they were made (a
// pidfd has no queue to limit).
#include "kernel/linux/ends/rules.h"
#include "kernel/linux/kinds/anon_inode.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/session.h"

namespace linuxkernel {
namespace {

bool InotifyText(std::string_view link) {
    return link == "anon_inode:inotify";
}

bool FanotifyText(std::string_view link) {
    return link == "anon_inode:[fanotify]";
}

// Kernels with pidfs name pidfds by their inode.
bool PidFdText(std::string_view link) {
    return link == "anon_inode:[pidfd]" || link.starts_with("pidfd:");
}

// Known by its link text; a receive right with nothing to show but pset.
constexpr FdKindOps ReceiveOnly(const char *name, bool (*byText)(std::string_view),
                                natural_t unknownFields) {
    return FdKindOps{
        .name = name,
        .byText = byText,
        .rights = MACH_PORT_TYPE_RECEIVE,
        .unknownFields = unknownFields,
        .fileId = AnonFileId,
        .otherEnds = SameFileEnds,
    };
}

constexpr natural_t kQueueUnknown = PORT_STATUS_UNKNOWN_MSGCOUNT | PORT_STATUS_UNKNOWN_QLIMIT;

} // namespace

const FdKindOps kInotifyKind = ReceiveOnly("inotify", InotifyText, kQueueUnknown);
const FdKindOps kFanotifyKind = ReceiveOnly("fanotify", FanotifyText, kQueueUnknown);
const FdKindOps kPidFdKind = ReceiveOnly("pidfd", PidFdText, PORT_STATUS_UNKNOWN_MSGCOUNT);

} // namespace linuxkernel
