// Which file a descriptor denotes: device and inode, as stat gives them and
// as the kernel prints them in fdinfo.
#pragma once

#include <cstdint>
#include <sys/sysmacros.h>

namespace linuxkernel {

struct TargetSession;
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
bool StatFileId(const TargetSession &right, uint32_t fd, FileId *id);

// A device number as the kernel prints it in fdinfo ("sdev:", major << 20 |
// minor) in the encoding stat gives.
inline uint64_t DeviceFromKernel(uint64_t kernelDevice) {
    return makedev(static_cast<unsigned>(kernelDevice >> 20),
                   static_cast<unsigned>(kernelDevice & 0xfffff));
}

// The file a path descriptor denoted when listed: stat's device and inode.
bool ListedPathId(TargetSession *right, const PortEntry &entry, FileId *id);

// The device of a file system whose files all sit on one (pipefs, sockfs),
// learnt once by stat of one descriptor whose inode is the entry's.
uint64_t SharedDevice(const TargetSession &right, const PortEntry &entry, uint64_t *known);

} // namespace linuxkernel
