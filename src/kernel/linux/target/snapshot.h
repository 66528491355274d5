// The listing: the target's message-carrying descriptors as mach_port_names
// saw them. It asks the kind table what each descriptor is and knows no kind
// itself.
#pragma once

#include "kernel/kernel.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace linuxkernel {

struct TargetSession;
struct PathFacts;

// One port name: a message-carrying descriptor as the listing saw it.
struct PortEntry {
    uint64_t inode; // pipes and sockets from the link text, paths from stat
    uint32_t fd;    // also the port name
    mach_port_type_t type;
    uint32_t textOffset; // the kept link text, in Snapshot::linkTexts
    uint16_t textLength;
    uint8_t kind; // index into kFdKinds
    // The kept text stops before the inode: the link reads the kept text,
    // the inode in decimal and "]" (a pipe's or socket's, as the kernel
    // writes it), so each such entry's text costs no room of its own.
    bool textStopsBeforeInode;
};

struct Snapshot {
    std::vector<PortEntry> entries; // ascending by fd
    std::string linkTexts;
    // The device of each entry that stat described (FIFOs among them), by
    // fd: few of them, so not a field of every entry.
    std::vector<std::pair<uint32_t, uint64_t>> statDevices;
    // The file system type (statfs f_type) of each device met, asked once.
    std::vector<std::pair<uint64_t, long>> fileSystems;
    // Where FindEntry last found a name: the report asks in the listing's order.
    mutable size_t lastFound = 0;
    // The process's mounts by ID, and whether a server answers for each
    // (FUSE, NFS, ...); read when a statfs is first to be asked.
    bool mountsRead = false;
    std::vector<std::pair<uint64_t, bool>> servedMounts;
};

// Lists the target's message-carrying descriptors into right->snapshot and
// forgets what the wide queries read for the previous listing. Returns 0 or
// an errno value of reading the descriptor table.
int TakeSnapshot(TargetSession *right);

// The entry named name, or nullptr.
const PortEntry *FindEntry(const Snapshot &snapshot, mach_port_name_t name);

// The device of a FIFO's (or another path's) inode as stat gave it; 0 for
// pipes and sockets, whose inode numbers are unique on their own.
uint64_t DeviceOf(const Snapshot &snapshot, const PortEntry &entry);

// The statfs f_type of the file a path descriptor denotes, asked once per
// device and listing; 0 when statfs fails, and 0 without asking for a file
// of a mount whose file system a server answers for, which may never reply.
long FileSystemTypeOf(const PathFacts &facts);

// True for the mountinfo type of a file system whose requests a server
// answers (fuse and fuse.NAME, nfs, cifs, 9p, ...).
bool ServedFileSystemType(std::string_view type);

// True when the target's mount of that ID (statx's stx_mnt_id) is of such a
// file system; its mountinfo is read once per listing.
bool OnServedFileSystem(TargetSession *right, uint64_t mountId);

} // namespace linuxkernel
