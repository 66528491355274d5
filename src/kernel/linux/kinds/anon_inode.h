// kinds/: one file per descriptor kind, its FdKindOps, and what kinds share. May
// use ends/ (its rule), target/, proc/, netlink/; never mach/.
//
// Anon-inode descriptors (eventfd, epoll, timerfd, signalfd, ...): the
// kernel gives most of them one shared inode, which tells them from other
// files but not from each other.
#pragma once

#include "kernel/kernel.h"
#include "kernel/linux/target/file_id.h"
#include "kernel/linux/target/kind_table.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace linuxkernel {

struct TargetSession;
struct PortEntry;

// The kernel's shared anon inode (what anon_inode_getfile gives every file
// of eventfd, epoll, timerfd, ...); false when it cannot be had.
bool SharedAnonInode(TargetSession *right, FileId *id);

// The file of an anon-inode descriptor: one stat per kind and listing when
// its first descriptor has the shared inode, else one per descriptor.
bool AnonFileId(TargetSession *right, const PortEntry &entry, FileId *id);

// The descriptor's fdinfo (its first size bytes, read into text) in *info
// and the value after key in *value, for kinds whose files have inodes of
// their own (io_uring, userfaultfd), which the row's check of the listed
// object tells apart. KERN_INVALID_NAME when the descriptor is closed or has
// no such line (another kind now); KERN_FAILURE when the fdinfo cannot be
// read.
kern_return_t ReadFdinfoField(TargetSession *right, const PortEntry &entry, std::string_view key,
                              char *text, size_t size, std::string_view *info,
                              std::string_view *value);

// The descriptor's fdinfo (its first size bytes, read into text) in *info
// and the value after key (e.g. "eventfd-count:") in *value.
// KERN_INVALID_NAME when the descriptor is closed, has no such line (another
// kind now) or shows an "ino:" other than the shared anon inode;
// KERN_FAILURE when the fdinfo cannot be read.
kern_return_t ReadAnonFdinfo(TargetSession *right, const PortEntry &entry, std::string_view key,
                             char *text, size_t size, std::string_view *info,
                             std::string_view *value);

// The number after key in base, read as ReadAnonFdinfo does; KERN_FAILURE
// also when it does not parse.
kern_return_t ReadAnonFdinfoNumber(TargetSession *right, const PortEntry &entry,
                                   std::string_view key, unsigned base, uint64_t *number);

} // namespace linuxkernel
