// stat of a descriptor's file as the kernel has it cached, never asking the
// file system: a FUSE server that no longer answers, or an NFS server gone,
// cannot hold the listing up (AT_STATX_DONT_SYNC). A file system without a
// cache of its own answers as stat would.
#pragma once

#include <cstdint>
#include <sys/stat.h>

namespace linuxkernel {

// dirFd/name (a descriptor of /proc/PID/fd) into *status, and its mount's ID
// into *mountId (0 when the kernel does not tell); 0, or -1 with errno.
int StatCachedAt(int dirFd, const char *name, struct stat *status, uint64_t *mountId);

} // namespace linuxkernel
