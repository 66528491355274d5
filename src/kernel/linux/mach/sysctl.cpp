// sysctl for the one name the lookup asks: the whole process table.
#include "kernel/kernel.h"
#include "kernel/linux/proc/proc_table.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Room for processes started between the size probe and the fetch.
constexpr size_t kSpareRecords = 8;

// Returns 0 or an errno value and leaves setting errno to sysctl. A null oldp asks only for a
// size: a bound of 200 processes answers room for 208 records.
int ReadTable(int procRootFd, void *oldp, size_t *oldlenp) {
    if (oldp == nullptr) {
        size_t count = 0;
        int err = linuxkernel::ProcessCountBound(procRootFd, &count);
        if (err == 0) {
            *oldlenp = (count + kSpareRecords) * sizeof(kinfo_proc);
        }
        return err;
    }
    size_t filled = 0;
    // The division rounds down, so a buffer that ends in part of a record counts only the whole
    // ones.
    int err = linuxkernel::ReadProcessTable(procRootFd, static_cast<kinfo_proc *>(oldp),
                                            *oldlenp / sizeof(kinfo_proc), &filled);
    if (err == 0) {
        *oldlenp = filled * sizeof(kinfo_proc);
    }
    return err;
}

} // namespace

int sysctl(int *name, unsigned int namelen, void *oldp, size_t *oldlenp, void *newp,
           size_t newlen) {
    // Only a read of the full process table is accepted; passing a new value is refused like an
    // unknown name.
    if (name == nullptr || namelen != 3 || name[0] != CTL_KERN || name[1] != KERN_PROC ||
        name[2] != KERN_PROC_ALL || oldlenp == nullptr || newp != nullptr || newlen != 0) {
        errno = EINVAL;
        return -1;
    }
    int procRootFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procRootFd < 0) {
        return -1;
    }
    int err = ReadTable(procRootFd, oldp, oldlenp);
    // The result travels in err, since close may overwrite errno before the caller sees it.
    close(procRootFd);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}
