#include "kernel/linux/net_namespace.h"

#include <sys/stat.h>

namespace linuxkernel {

bool SameNetNamespaceAsSelf(int procPidDirFd) {
    struct stat self {};
    struct stat target {};
    if (stat("/proc/self/ns/net", &self) != 0) {
        return false;
    }
    // Following the ns link needs ptrace-read access to the target; without it we cannot tell.
    if (fstatat(procPidDirFd, "ns/net", &target, 0) != 0) {
        return false;
    }
    return self.st_dev == target.st_dev && self.st_ino == target.st_ino;
}

} // namespace linuxkernel
