// signalfd ("anon_inode:[signalfd]"): a read returns the pending signals of
// the descriptor's mask ("sigmask:" of its fdinfo), the process's shared ones
// ("ShdPnd:" of its status) and the reading thread's own ("SigPnd:"), a
// standard signal at most once in each. The kernel shows only that a
// real-time signal waits, not how many times; that, or a thread's own
// signal in a process of several threads (the answer then depends on which
// thread reads), leaves the count unknown.
#include "kernel/linux/ends/rules.h"
#include "kernel/linux/kinds/anon_inode.h"
#include "kernel/linux/netlink/descriptor_shortage.h"
#include "kernel/linux/proc/dir_entries.h"
#include "kernel/linux/proc/owned_fd.h"
#include "kernel/linux/proc/proc_text.h"
#include "kernel/linux/target/file_pass.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/session.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace linuxkernel {
namespace {

// Signals 1 to 31; the bit of signal n is n - 1, as the kernel prints masks.
constexpr uint64_t kStandardSignals = (uint64_t{1} << 31) - 1;

struct Pending {
    uint64_t shared = 0;
    uint64_t own = 0; // the thread's whose status was read
    uint64_t threads = 0;
};

bool ReadPending(int dirFd, const char *path, Pending *pending) {
    char text[4096];
    ssize_t got = ReadHeadAt(dirFd, path, text, sizeof text);
    if (got < 0) {
        return false;
    }
    std::string_view status(text, static_cast<size_t>(got));
    std::string_view field;
    if (FindField(status, "Threads:", &field) && ParseNumber(field, 10, &pending->threads) &&
        FindField(status, "SigPnd:", &field) && ParseNumber(field, 16, &pending->own) &&
        FindField(status, "ShdPnd:", &field) && ParseNumber(field, 16, &pending->shared)) {
        return true;
    }
    errno = EPROTO;
    return false;
}

// True when no thread of the process has a signal of mask of its own.
bool NoThreadHoldsOwn(TargetSession *right, uint64_t mask) {
    OwnedFd tasks(UnlessOutOfDescriptors(
        openat(right->pidDirFd, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (tasks.get() < 0) {
        return false; // a thread's own directory (the leader has exited) lists no others
    }
    bool none = true;
    int err = ForEachNumberedEntry(tasks.get(), [&](uint32_t tid) {
        char path[24];
        snprintf(path, sizeof path, "%u/status", tid);
        Pending thread;
        if (ReadPending(tasks.get(), path, &thread)) {
            none = (thread.own & mask) == 0;
        } else {
            none = errno == ENOENT || errno == ESRCH; // it ended: it holds nothing
        }
        return none;
    });
    return err == 0 && none;
}

kern_return_t SignalFdStatus(TargetSession *right, const PortEntry &entry,
                             mach_port_status_t *status) {
    // The same count, where the kernel pass read it (a process of one
    // thread) with the listed descriptor.
    if (PassStatus(right, entry, PassKind::SignalFd, status)) {
        return KERN_SUCCESS;
    }
    uint64_t mask = 0;
    kern_return_t err = ReadAnonFdinfoNumber(right, entry, "sigmask:", 16, &mask);
    if (err != KERN_SUCCESS) {
        return err;
    }
    Pending pending;
    if (!ReadPending(right->pidDirFd, "status", &pending)) {
        return KERN_FAILURE;
    }
    uint64_t shared = pending.shared & mask;
    uint64_t own = pending.own & mask;
    // A queued real-time signal, or another thread's own pending one: the
    // kernel shows that one waits, not how many; msgcount alone has no number.
    if (((shared | own) & ~kStandardSignals) != 0) {
        right->statusUnknown.fields |= PORT_STATUS_UNKNOWN_MSGCOUNT;
        return KERN_SUCCESS;
    }
    if (pending.threads > 1) {
        if (!NoThreadHoldsOwn(right, mask)) {
            right->statusUnknown.fields |= PORT_STATUS_UNKNOWN_MSGCOUNT;
            return KERN_SUCCESS;
        }
        own = 0;
    }
    status->mps_msgcount = static_cast<natural_t>(std::popcount(shared) + std::popcount(own));
    return KERN_SUCCESS;
}

bool SignalFdText(std::string_view link) {
    return link == "anon_inode:[signalfd]";
}

} // namespace

const FdKindOps kSignalFdKind{
    .name = "signalfd",
    .byText = SignalFdText,
    .rights = MACH_PORT_TYPE_RECEIVE,
    .receiveStatus = SignalFdStatus,
    .statusChecksObject = true,
    .fileId = AnonFileId,
    .otherEnds = SameFileEnds,
};

} // namespace linuxkernel
