// Which file a descriptor denotes: device and inode, as stat gives them and
// as the kernel prints them in fdinfo.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <sys/sysmacros.h>

namespace linuxkernel {

struct TaskRight;
struct PortEntry;

struct FileId {
    uint64_t device; // 0 when not known
    uint64_t inode;
};

// True when a registration's (device, inode) names the file id; a device
// that one side does not know is not compared.
inline bool SameFile(const FileId &registered, const FileId &id) {
    return registered.inode == id.inode &&
           (registered.device == 0 || id.device == 0 || registered.device == id.device);
}

// The id of the file that descriptor fd of the right denotes now, by stat;
// false when it is gone.
bool StatFileId(const TaskRight &right, uint32_t fd, FileId *id);

// A device number as the kernel prints it in fdinfo ("sdev:", major << 20 |
// minor) in the encoding stat gives.
inline uint64_t DeviceFromKernel(uint64_t kernelDevice) {
    return makedev(static_cast<unsigned>(kernelDevice >> 20),
                   static_cast<unsigned>(kernelDevice & 0xfffff));
}

// The device of a file system whose files all sit on one (pipefs, sockfs),
// learnt once by stat of one descriptor whose inode is the entry's.
uint64_t SharedDevice(const TaskRight &right, const PortEntry &entry, uint64_t *known);

// What one listing learnt of anon-inode descriptors.
struct AnonInodeState {
    bool sharedRead = false;
    bool sharedKnown = false;
    FileId shared{}; // the kernel's one anon inode, from a file of this process
    // Per kind index: whether its first descriptor had the shared inode.
    std::array<uint8_t, 32> kindSeen{}; // 0 not yet, 1 shared, 2 its own inodes
};

// The kernel's shared anon inode (what anon_inode_getfile gives every file
// of eventfd, epoll, timerfd, ...); false when it cannot be had.
bool SharedAnonInode(TaskRight *right, FileId *id);

// The file of an anon-inode descriptor: one stat per kind and listing when
// its first descriptor has the shared inode, else one per descriptor.
bool AnonFileId(TaskRight *right, const PortEntry &entry, FileId *id);

} // namespace linuxkernel
