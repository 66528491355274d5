// POSIX message queues: a regular file of the mqueue file system, rights by
// access mode; the status is mq_getattr's on a descriptor of this process's
// own, opened on the same queue.
#include "kernel/linux/ends/rules.h"
#include "kernel/linux/netlink/descriptor_shortage.h"
#include "kernel/linux/proc/dir_entries.h"
#include "kernel/linux/proc/owned_fd.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/session.h"

#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

namespace linuxkernel {
namespace {

// The mqueue file system's f_type; the kernel defines it only inside its
// own source, no user header carries it.
constexpr long kMqueueMagic = 0x19800202;

// By file system type rather than by mount: mq_open's descriptors sit on the
// kernel's internal mount of the IPC namespace, which the target's mount
// table need not show.
bool MessageQueuePath(const PathFacts &facts) {
    return S_ISREG(facts.status->st_mode) && FileSystemTypeOf(facts) == kMqueueMagic;
}

bool IsListedFile(const TargetSession &right, const PortEntry &entry, const struct stat &status) {
    return status.st_ino == entry.inode && status.st_dev == DeviceOf(right.snapshot, entry);
}

// Opened for reading only, non-blocking and closed at once, the descriptor
// never takes a message. The target may give the number to another file at
// any moment (a FIFO, whose open another process would see; a ptmx, whose
// open makes a new terminal): so what is opened is what was checked. An
// O_PATH handle on the target's descriptor opens nothing of the file; once
// fstat has found the listed queue in it, it is reopened through
// /proc/self/fd, which can only give that same file.
kern_return_t MessageQueueStatus(TargetSession *right, const PortEntry &entry,
                                 mach_port_status_t *status) {
    char name[12];
    FormatNumber(entry.fd, name);
    OwnedFd handle(UnlessOutOfDescriptors(openat(right->fdDirFd, name, O_PATH | O_CLOEXEC)));
    struct stat checked {};
    if (handle.get() < 0 || fstat(handle.get(), &checked) != 0 ||
        !IsListedFile(*right, entry, checked)) {
        return KERN_INVALID_NAME;
    }
    char own[40] = "/proc/self/fd/";
    FormatNumber(static_cast<uint32_t>(handle.get()), own + strlen(own));
    OwnedFd queue(UnlessOutOfDescriptors(open(own, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
    if (queue.get() < 0) {
        return KERN_FAILURE; // the queue's mode refuses us
    }
    struct stat opened {};
    mq_attr attributes{};
    if (fstat(queue.get(), &opened) != 0 || !IsListedFile(*right, entry, opened)) {
        return KERN_INVALID_NAME;
    }
    if (mq_getattr(queue.get(), &attributes) != 0) {
        return KERN_FAILURE;
    }
    status->mps_qlimit = static_cast<natural_t>(attributes.mq_maxmsg);
    status->mps_msgcount = static_cast<natural_t>(attributes.mq_curmsgs);
    return KERN_SUCCESS;
}

} // namespace

const FdKindOps kMessageQueueKind{
    .name = "message queue",
    .byPath = MessageQueuePath,
    .byAccessMode = true,
    .receiveStatus = MessageQueueStatus,
    .fileId = ListedPathId,
    .otherEnds = PipeEnds,
    .endsLabel = "mqueue",
};

} // namespace linuxkernel
