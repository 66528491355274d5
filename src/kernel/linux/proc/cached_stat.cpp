/*
 * Translates a statx answer into a struct stat for callers that work with the older type. Fields
 * not copied here, such as the times and block counts, stay zero, and on failure neither output is
 * touched.
 */
#include "kernel/linux/proc/cached_stat.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

namespace linuxkernel {

int StatCachedAt(int dirFd, const char *name, struct stat *status, uint64_t *mountId) {
    struct statx facts {};
    if (statx(dirFd, name, AT_STATX_DONT_SYNC, STATX_BASIC_STATS | STATX_MNT_ID, &facts) != 0) {
        return -1;
    }
    *status = {};
    status->st_dev = makedev(facts.stx_dev_major, facts.stx_dev_minor);
    status->st_ino = facts.stx_ino;
    status->st_mode = facts.stx_mode;
    status->st_nlink = facts.stx_nlink;
    status->st_uid = facts.stx_uid;
    status->st_gid = facts.stx_gid;
    status->st_rdev = makedev(facts.stx_rdev_major, facts.stx_rdev_minor);
    status->st_size = static_cast<off_t>(facts.stx_size);
    *mountId = (facts.stx_mask & STATX_MNT_ID) != 0 ? facts.stx_mnt_id : 0;
    return 0;
}

} // namespace linuxkernel
