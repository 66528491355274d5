// POSIX message queues: a regular file of the mqueue file system, rights by
// access mode; the status is mq_getattr's on a descriptor of this process's
// own, opened on the same queue.
#include "kernel/linux/dir_entries.h"
#include "kernel/linux/endpoint_rules.h"
#include "kernel/linux/kind_table.h"
#include "kernel/linux/task_right.h"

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

bool IsListedFile(const TaskRight &right, const PortEntry &entry, const struct stat &status) {
    return status.st_ino == entry.inode && status.st_dev == DeviceOf(right.snapshot, entry);
}

// Opened for reading only, non-blocking and closed at once, the descriptor
// never takes a message. It is opened only when the target's descriptor
// still denotes the listed queue, and its answer counts only when the file
// opened is that queue too: the number may have been given to another file
// between the two.
kern_return_t MessageQueueStatus(TaskRight *right, const PortEntry &entry,
                                 mach_port_status_t *status) {
    char name[12];
    FormatNumber(entry.fd, name);
    struct stat before {};
    if (fstatat(right->fdDirFd, name, &before, 0) != 0 || !IsListedFile(*right, entry, before)) {
        return KERN_INVALID_NAME;
    }
    int fd = openat(right->fdDirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return KERN_FAILURE; // the queue's mode refuses us
    }
    struct stat opened {};
    kern_return_t err = KERN_SUCCESS;
    mq_attr attributes{};
    if (fstat(fd, &opened) != 0 || !IsListedFile(*right, entry, opened)) {
        err = KERN_INVALID_NAME;
    } else if (mq_getattr(fd, &attributes) != 0) {
        err = KERN_FAILURE;
    }
    close(fd);
    if (err == KERN_SUCCESS) {
        status->mps_qlimit = static_cast<natural_t>(attributes.mq_maxmsg);
        status->mps_msgcount = static_cast<natural_t>(attributes.mq_curmsgs);
    }
    return err;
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
