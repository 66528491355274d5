#include "kernel/linux/target/session.h"

#include "kernel/linux/netlink/descriptor_shortage.h"
#include "kernel/linux/proc/dir_entries.h"
#include "kernel/linux/proc/fd_table.h"
#include "kernel/linux/target/named_objects.h"

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

namespace linuxkernel {
namespace {

NamedObjects<TargetSession> &Rights() {
    static NamedObjects<TargetSession> rights(0x1007);
    return rights;
}

void CloseIfOpen(int fd) {
    if (fd >= 0) {
        close(fd);
    }
}

// Opens the directory the layer reads pid through and its descriptor table:
// /proc/PID, or a live thread's /proc/PID/task/TID when the leader has
// exited and left /proc/PID/fd empty or closed. KERN_FAILURE when the kernel
// refuses the table or its links, KERN_RESOURCE_SHORTAGE when the tool is
// out of descriptors; nothing stays open then.
kern_return_t OpenReadableTable(int pid, int *pidDirFd, int *fdDirFd) {
    char path[24] = "/proc/";
    FormatNumber(static_cast<uint32_t>(pid), path + strlen(path));
    int dirFd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return OutOfDescriptors(errno) ? KERN_RESOURCE_SHORTAGE : KERN_FAILURE;
    }
    for (bool leader = true;; leader = false) {
        // Opening the descriptor table is where the kernel applies its
        // access rule to the table; reading a link, to its entries.
        int tableFd = openat(dirFd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (tableFd < 0 && OutOfDescriptors(errno)) {
            close(dirFd);
            return KERN_RESOURCE_SHORTAGE;
        }
        TableAccess access = tableFd < 0 ? TableAccess::Failed : ProbeLinks(tableFd);
        // A zombie leader's table is empty to root and refused to its owner
        // (the kernel's access check needs the leader's memory map): either
        // way the live threads still hold the table.
        if (access != TableAccess::Readable && leader && IsZombie(dirFd)) {
            int threadDirFd = OpenLiveThreadDir(dirFd, pid);
            if (threadDirFd >= 0) {
                CloseIfOpen(tableFd);
                close(dirFd);
                dirFd = threadDirFd;
                continue;
            }
        }
        if (access == TableAccess::Refused || access == TableAccess::Failed) {
            CloseIfOpen(tableFd);
            close(dirFd);
            return KERN_FAILURE;
        }
        *pidDirFd = dirFd;
        *fdDirFd = tableFd;
        return KERN_SUCCESS;
    }
}

} // namespace

kern_return_t OpenTaskRight(int pid, mach_port_name_t *name) {
    if (pid <= 0) {
        return KERN_FAILURE;
    }
    int pidDirFd = -1;
    int fdDirFd = -1;
    kern_return_t err = OpenReadableTable(pid, &pidDirFd, &fdDirFd);
    if (err != KERN_SUCCESS) {
        return err;
    }
    auto right = std::unique_ptr<TargetSession>(new (std::nothrow) TargetSession);
    if (right == nullptr) {
        close(fdDirFd);
        close(pidDirFd);
        return KERN_RESOURCE_SHORTAGE;
    }
    right->pid = pid;
    right->pidDirFd = pidDirFd;
    right->fdDirFd = fdDirFd;
    try {
        *name = Rights().Add(std::move(right));
    } catch (const std::bad_alloc &) {
        close(fdDirFd);
        close(pidDirFd);
        return KERN_RESOURCE_SHORTAGE;
    }
    return KERN_SUCCESS;
}

TargetSession *FindTaskRight(mach_port_name_t name) {
    return Rights().Find(name);
}

bool CloseTaskRight(mach_port_name_t name) {
    std::unique_ptr<TargetSession> right = Rights().Take(name);
    if (right == nullptr) {
        return false;
    }
    CloseIfOpen(right->fdinfoDirFd);
    CloseIfOpen(right->procRootFd);
    CloseIfOpen(right->fdDirFd);
    CloseIfOpen(right->pidDirFd);
    return true;
}

size_t OutstandingTaskRights() {
    return Rights().Count();
}

int FdinfoDir(TargetSession *right) {
    if (right->fdinfoDirFd < 0) {
        right->fdinfoDirFd = UnlessOutOfDescriptors(
            openat(right->pidDirFd, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return right->fdinfoDirFd;
}

int ProcRootDir(TargetSession *right) {
    if (!right->procRootTried) {
        right->procRootTried = true;
        // The tool's own want of descriptors is a shortage, not a table the
        // target keeps from it.
        right->procRootFd =
            UnlessOutOfDescriptors(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return right->procRootFd;
}

void ForgetListing(TargetSession *right) {
    right->snapshot = Snapshot{};
    ForgetPassRecords(&right->pass);
    ForgetCaches(right);
}

void ForgetCaches(TargetSession *right) {
    right->kinds.Clear();
    right->diag = DiagSession{};
    right->rowCheck = RowCheck{};
    right->earlyLooks = EarlyLooks{};
    right->statusUnknown = StatusUnknown{};
}

} // namespace linuxkernel
