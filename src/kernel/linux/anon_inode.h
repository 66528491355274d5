// Anon-inode descriptors (eventfd, epoll, timerfd, signalfd, ...): the
// kernel gives most of them one shared inode, which tells them from other
// files but not from each other.
#pragma once

#include "kernel/linux/file_id.h"
#include "kernel/linux/kind_table.h"

#include <array>
#include <cstdint>

namespace linuxkernel {

struct TaskRight;
struct PortEntry;

// What one listing learnt of anon-inode descriptors.
struct AnonInodeState {
    bool sharedRead = false;
    bool sharedKnown = false;
    FileId shared{}; // the kernel's one anon inode, from a file of this process
    // Per kind: whether its first descriptor had the shared inode.
    std::array<uint8_t, kFdKindCount> kindSeen{}; // 0 not yet, 1 shared, 2 its own inodes
};

// The kernel's shared anon inode (what anon_inode_getfile gives every file
// of eventfd, epoll, timerfd, ...); false when it cannot be had.
bool SharedAnonInode(TaskRight *right, FileId *id);

// The file of an anon-inode descriptor: one stat per kind and listing when
// its first descriptor has the shared inode, else one per descriptor.
bool AnonFileId(TaskRight *right, const PortEntry &entry, FileId *id);

} // namespace linuxkernel
