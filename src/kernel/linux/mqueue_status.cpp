#include "kernel/linux/mqueue_status.h"

#include "kernel/linux/dir_entries.h"

#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

namespace linuxkernel {

void ReadMqueueStatus(const TaskRight &right, const PortEntry &entry, mach_port_status_t *status) {
    char name[12];
    FormatNumber(entry.fd, name);
    // A descriptor of our own on the same queue answers mq_getattr. Opened
    // for reading only, non-blocking and closed at once, it never takes a
    // message; the queue's mode may refuse it, and then nothing is known.
    int fd = openat(right.fdDirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    mq_attr attributes{};
    if (mq_getattr(fd, &attributes) == 0) {
        status->mps_qlimit = static_cast<natural_t>(attributes.mq_maxmsg);
        status->mps_msgcount = static_cast<natural_t>(attributes.mq_curmsgs);
    }
    close(fd);
}

} // namespace linuxkernel
