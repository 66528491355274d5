/*
 * Tells which file a descriptor denotes, by a new stat or from what the listing kept.
 */
#include "kernel/linux/target/file_id.h"

#include "kernel/linux/proc/cached_stat.h"
#include "kernel/linux/proc/dir_entries.h"
#include "kernel/linux/target/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxkernel {

bool StatFileId(const TargetSession &right, uint32_t fd, FileId *id) {
    // Ten digits at most for a 32-bit number, plus the NUL.
    char name[12];
    FormatNumber(fd, name);
    struct stat status {};
    uint64_t mountId = 0;
    if (StatCachedAt(right.fdDirFd, name, &status, &mountId) != 0) {
        return false;
    }
    *id = FileId{status.st_dev, status.st_ino};
    return true;
}

bool ListedPathId(TargetSession *right, const PortEntry &entry, FileId *id) {
    *id = FileId{DeviceOf(right->snapshot, entry), entry.inode};
    return true;
}

uint64_t SharedDevice(const TargetSession &right, const PortEntry &entry, uint64_t *known) {
    FileId id{};
    // The number may have been reused since the listing: on another inode *known stays 0, and the
    // next call tries again with its own entry.
    if (*known == 0 && StatFileId(right, entry.fd, &id) && id.inode == entry.inode) {
        *known = id.device;
    }
    return *known;
}

} // namespace linuxkernel
