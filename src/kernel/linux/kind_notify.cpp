// signalfd, inotify, fanotify and pidfd: receive rights whose queue the
// kernel does not show to other processes; the status has only the port-set
// count.
#include "kernel/linux/anon_inode.h"
#include "kernel/linux/kind_table.h"
#include "kernel/linux/task_right.h"

namespace linuxkernel {
namespace {

// The whole text has to match, since the other anon-inode kinds begin with the same prefix.
bool SignalFdText(std::string_view link) {
    return link == "anon_inode:[signalfd]";
}

// Unlike its neighbours, inotify has no brackets in its link text.
bool InotifyText(std::string_view link) {
    return link == "anon_inode:inotify";
}

bool FanotifyText(std::string_view link) {
    return link == "anon_inode:[fanotify]";
}

// Kernels with pidfs name pidfds by their inode.
bool PidFdText(std::string_view link) {
    // The first form is compared whole; the second by prefix, because the inode differs per
    // process, as in pidfd:[4711].
    return link == "anon_inode:[pidfd]" || link.starts_with("pidfd:");
}

} // namespace

// Signalfds on the shared anon inode all get the same id from AnonFileId, so that id does not tell
// one from another.
const FdKindOps kSignalFdKind{
    .name = "signalfd",
    .byText = SignalFdText,
    .byPath = nullptr,
    .inodePrefix = {},
    .rights = MACH_PORT_TYPE_RECEIVE,
    .byAccessMode = false,
    .receiveStatus = nullptr,
    .statusChecksObject = false,
    .members = nullptr,
    .identity = AnonFileId,
    .otherEnds = nullptr,
};

// Receive only: events are read from the descriptor, while watches are added by inotify_add_watch
// and not by writing.
const FdKindOps kInotifyKind{
    .name = "inotify",
    .byText = InotifyText,
    .byPath = nullptr,
    .inodePrefix = {},
    .rights = MACH_PORT_TYPE_RECEIVE,
    .byAccessMode = false,
    .receiveStatus = nullptr,
    .statusChecksObject = false,
    .members = nullptr,
    .identity = AnonFileId,
    .otherEnds = nullptr,
};

// A fanotify descriptor also takes written replies to permission events, but with byAccessMode
// false this adds no send right.
const FdKindOps kFanotifyKind{
    .name = "fanotify",
    .byText = FanotifyText,
    .byPath = nullptr,
    .inodePrefix = {},
    .rights = MACH_PORT_TYPE_RECEIVE,
    .byAccessMode = false,
    .receiveStatus = nullptr,
    .statusChecksObject = false,
    .members = nullptr,
    .identity = AnonFileId,
    .otherEnds = nullptr,
};

// AnonFileId settles both kernels' cases: with pidfs the first pidfd's inode differs from the
// shared one, so kindSeen becomes 2 and each pidfd gets its own stat.
const FdKindOps kPidFdKind{
    .name = "pidfd",
    .byText = PidFdText,
    .byPath = nullptr,
    .inodePrefix = {},
    .rights = MACH_PORT_TYPE_RECEIVE,
    .byAccessMode = false,
    .receiveStatus = nullptr,
    .statusChecksObject = false,
    .members = nullptr,
    .identity = AnonFileId,
    .otherEnds = nullptr,
};

} // namespace linuxkernel
