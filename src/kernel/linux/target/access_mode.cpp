#include "kernel/linux/target/access_mode.h"

#include "kernel/linux/proc/proc_text.h"
#include "kernel/linux/target/session.h"

#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>

namespace linuxkernel {
namespace {

// From the "flags:" line of fdinfo.
bool ReadAccessModeFromFdinfo(TargetSession *right, const char *name, unsigned *accessMode) {
    int fdinfoDirFd = FdinfoDir(right);
    if (fdinfoDirFd < 0) {
        return false;
    }
    char head[256];
    ssize_t got = ReadHeadAt(fdinfoDirFd, name, head, sizeof head);
    if (got <= 0) {
        return false;
    }
    std::string_view value;
    uint64_t flags = 0;
    if (!FindField(std::string_view(head, static_cast<size_t>(got)), "flags:", &value) ||
        !ParseNumber(value, 8, &flags) || (flags & O_PATH) != 0) {
        return false;
    }
    *accessMode = static_cast<unsigned>(flags & O_ACCMODE);
    return true;
}

} // namespace

// The kernel gives each /proc/PID/fd/N link the owner bits r-x for a file open
// for reading and -wx for one open for writing, and nothing else; that is the
// access mode at a third of the cost of reading fdinfo. A link with other bits
// is not one of those (a copied tree, say), and fdinfo decides.
bool ReadAccessMode(TargetSession *right, const char *name, unsigned *accessMode) {
    struct stat link {};
    if (fstatat(right->fdDirFd, name, &link, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (!S_ISLNK(link.st_mode) || (link.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return ReadAccessModeFromFdinfo(right, name, accessMode);
    }
    bool reads = (link.st_mode & S_IRUSR) != 0;
    bool writes = (link.st_mode & S_IWUSR) != 0;
    if (!reads && !writes) {
        return false; // O_PATH: opened for neither
    }
    *accessMode = reads && writes ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
    return true;
}

} // namespace linuxkernel
