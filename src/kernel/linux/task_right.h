// A task send right as this layer hands it out: open handles on the target's
// /proc directory, the port name space as last listed, and what the wide
// queries have read once for the report.
#pragma once

#include "kernel/kernel.h"
#include "kernel/linux/fd_kinds.h"
#include "kernel/linux/inet_diag.h"
#include "kernel/linux/net_table.h"
#include "kernel/linux/owned_fd.h"
#include "kernel/linux/unix_diag.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace linuxkernel {

// One port name: a message-carrying descriptor as mach_port_names saw it.
struct PortEntry {
    uint64_t inode; // pipes and sockets from the link text, FIFOs from stat
    uint32_t fd;    // also the port name
    mach_port_type_t type;
    uint32_t textOffset; // the link text, in Snapshot::linkTexts
    uint16_t textLength;
    FdKind kind;
    // The text kept is only the part before the inode: the link reads that,
    // the inode in decimal and "]" (a pipe's or socket's, as the kernel
    // writes it), so each such entry's text costs no room of its own.
    bool inodeInText;
};

struct Snapshot {
    std::vector<PortEntry> entries; // ascending by fd
    std::string linkTexts;
    // The device of each entry that stat described (FIFOs among them), by
    // fd: few of them, so not a field of every entry.
    std::vector<std::pair<uint32_t, uint64_t>> statDevices;
};

// An epoll instance's members, read once from its fdinfo.
struct EpollMembers {
    uint32_t fd;
    uint32_t offset; // into WideCache::members
    uint32_t count;
    bool loaded;
    int error; // errno of reading its fdinfo, or EPROTO for a malformed one
};

// The inode that stat gave for the first descriptor of one anon-inode kind
// (its link text); shared when it is the kernel's one anon inode, which
// every descriptor of that kind then has.
struct AnonInode {
    std::string linkText;
    uint64_t inode;
    bool shared;
};

// What the wide queries read at most once per listing of the name space.
struct WideCache {
    bool epollsListed = false;
    std::vector<EpollMembers> epolls; // ascending by fd
    std::vector<uint32_t> members;
    std::vector<uint64_t> memberInodes; // the registered file of each member; 0 when unnamed
    bool watchCountsReady = false;
    std::vector<uint32_t> watched; // indices into members, per epoll, sorted by (number, inode)
    std::vector<AnonInode> anonInodes;
    bool epollInodeRead = false;
    uint64_t epollInode = 0; // of the first listed epoll instance
    bool diagOpened = false;
    OwnedFd diag;                      // sock_diag socket of the target's network namespace
    size_t inetTablesRead = 0;         // of the TCP, UDP and UDP-Lite sources, in turn
    std::vector<WantedInetSocket> tcp; // the sockets the unix dump did not know, by inode
    std::unordered_map<uint64_t, NetQueue> inet;
    bool unixLoaded = false;
    std::vector<WantedUnixSocket> unixQueues; // the listed sockets, ascending by inode
    bool writersReady = false;
    std::vector<std::pair<uint64_t, uint64_t>> writers; // (device, inode) of write ends, sorted
    std::string scratch;                                // reused for every whole-file read
};

struct TaskRight {
    mach_port_name_t name = MACH_PORT_NULL;
    // /proc/PID, or /proc/PID/task/TID of a live thread when the leader has
    // exited: every per-process read goes through it, and never reaches a
    // process that reused the pid.
    int pidDirFd = -1;
    int fdDirFd = -1;     // its fd
    int fdinfoDirFd = -1; // its fdinfo, opened when first needed
    Snapshot snapshot;
    WideCache wide;
    // The name last checked against the live table since the listing, and
    // the answer, which the rest of its row reuses.
    bool rowChecked = false;
    mach_port_name_t rowCheckedName = MACH_PORT_NULL;
    kern_return_t rowCheckAnswer = KERN_SUCCESS;
};

// KERN_SUCCESS and a new right's name in *name when this process may read
// pid's descriptor table and its links; KERN_FAILURE otherwise.
kern_return_t OpenTaskRight(int pid, mach_port_name_t *name);

// The right of that name, or nullptr.
TaskRight *FindTaskRight(mach_port_name_t name);

// Closes and forgets the right; false for a name that is not one.
bool CloseTaskRight(mach_port_name_t name);

// How many task rights are handed out and not yet released.
size_t OutstandingTaskRights();

// The /proc/PID/fdinfo handle of the right, opened on first use; -1 with errno.
int FdinfoDir(TaskRight *right);

} // namespace linuxkernel
