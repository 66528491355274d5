// epoll instances: port sets whose members are the descriptors they watch.
#pragma once

#include "kernel/linux/target/file_id.h"
#include "kernel/linux/target/slots.h"

#include <cstdint>
#include <vector>

namespace linuxkernel {

struct TargetSession;
struct PortEntry;
struct FdKindOps;

// An epoll instance's members, read once from its fdinfo.
struct EpollMembers {
    uint32_t fd;
    uint32_t offset; // into EpollState::members
    uint32_t count;
    bool loaded;
    int error; // errno of reading its fdinfo, EPROTO for a malformed one, ESTALE for another file
};

struct EpollState : Slot {
    bool listed = false;
    std::vector<EpollMembers> sets; // ascending by fd
    std::vector<uint32_t> members;
    std::vector<FileId> registered; // the registered file of each member; inode 0 when unnamed
    bool watchCountsReady = false;
    bool watchCountsComplete = true; // every set's fdinfo was read
    std::vector<uint32_t> watched;   // indices into members by number, a repeat of its set left out
};

// The members of the epoll instance listed as fd; nullptr when fd is not one.
const EpollMembers *EpollMembersOf(TargetSession *right, uint32_t fd);

// How many listed epoll instances watch the entry's descriptor: registrations
// under its number whose registered file is the entry's. False when a set's
// registrations could not be read, so that the count is not known. kind is
// the entry's: its fileId tells the file.
bool WatchCount(TargetSession *right, const PortEntry &entry, const FdKindOps &kind,
                uint32_t *count);

} // namespace linuxkernel
