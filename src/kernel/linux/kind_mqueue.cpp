// POSIX message queues: a regular file of the mqueue file system, rights by
// access mode; the status is mq_getattr's on a descriptor of this process's
// own, opened on the same queue.
#include "kernel/linux/dir_entries.h"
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

// Opened for reading only, non-blocking and closed at once, the descriptor
// never takes a message; the queue's mode may refuse it, and then nothing is
// known.
kern_return_t MessageQueueStatus(TaskRight *right, const PortEntry &entry,
                                 mach_port_status_t *status) {
    char name[12];
    FormatNumber(entry.fd, name);
    int fd = openat(right->fdDirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return KERN_SUCCESS;
    }
    mq_attr attributes{};
    if (mq_getattr(fd, &attributes) == 0) {
        status->mps_qlimit = static_cast<natural_t>(attributes.mq_maxmsg);
        status->mps_msgcount = static_cast<natural_t>(attributes.mq_curmsgs);
    }
    close(fd);
    return KERN_SUCCESS;
}

bool MessageQueueIdentity(TaskRight *right, const PortEntry &entry, FileId *id) {
    *id = FileId{DeviceOf(right->snapshot, entry), entry.inode};
    return true;
}

} // namespace

const FdKindOps kMessageQueueKind{
    .name = "message queue",
    .byText = nullptr,
    .byPath = MessageQueuePath,
    .inodePrefix = {},
    .rights = 0,
    .byAccessMode = true,
    .receiveStatus = MessageQueueStatus,
    .statusChecksObject = false,
    .members = nullptr,
    .identity = MessageQueueIdentity,
    .otherEnds = nullptr,
};

} // namespace linuxkernel
