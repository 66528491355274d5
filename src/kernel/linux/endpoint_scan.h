// The endpoint scan of -e: every process's message-carrying descriptors, read
// once per run through the same listing the report uses, and what the other
// ends are looked up in (socket dumps, orderings of open files), each read
// at most once and only when a row first needs it.
#pragma once

#include "kernel/kernel.h"
#include "kernel/linux/file_pass.h"
#include "kernel/linux/inet_ends.h"
#include "kernel/linux/kind_table.h"
#include "kernel/linux/owned_fd.h"
#include "kernel/linux/unix_peers.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace linuxkernel {

struct ScanProcess {
    pid_t pid;
    char command[MAXCOMLEN + 1];
};

// A pseudo-terminal's side: the master knows its index from fdinfo's
// "tty-index:", a peer from its device number; instance is the st_dev of
// the devpts file system both belong to (0 when it could not be told).
struct PtySide {
    bool isPty;
    bool master;
    uint32_t index;
    uint64_t instance;
};

// One message-carrying descriptor of a scanned process.
struct ScanEntry {
    uint64_t inode;
    uint64_t device;  // st_dev of a path's file (FIFO, queue, terminal); 0 otherwise
    uint32_t process; // index into EndpointScan::processes
    uint32_t fd;
    mach_port_type_t type;
    uint8_t kind; // index into kFdKinds
    PtySide pty;
};

// A network namespace that holds sockets of scanned processes, with the
// sock_diag socket that answers for it.
struct NetSpace {
    uint64_t inode; // of its ns/net link
    OwnedFd diag;   // -1 when it could not be made
};

// The same open file across processes, for the kinds without another key:
// their entries (indices into entries) in the kernel's order of open files,
// ties next to each other.
struct FileOrder {
    bool sorted = false;
    std::vector<uint32_t> order;
    std::vector<uint32_t> position; // by entry index: its place in order, or UINT32_MAX
    natural_t unreadable = 0;       // processes whose files the kernel would not compare
    bool linear = false;            // the order kept changing while sorted: search it all
};

struct EndpointScan {
    mach_port_name_t name = MACH_PORT_NULL;
    std::vector<ScanProcess> processes; // ascending by pid
    std::vector<ScanEntry> entries;     // by process, then ascending by fd
    natural_t unreadable = 0;           // processes whose table could not be read
    std::vector<NetSpace> spaces;
    PassHold passHold; // the kernel pass, once loaded kept for every table of the run

    // Built when first asked for.
    bool objectsIndexed = false;
    std::vector<uint32_t> byObject; // entries by (kind, device, inode)
    std::unordered_map<uint8_t, FileOrder> fileOrders;
    bool unixRead = false;
    std::unordered_map<uint64_t, UnixPeer> unixSockets;
    std::unordered_map<uint64_t, uint64_t> pendingListener; // waiting client -> listener
    bool inetRead = false;
    std::vector<InetEnd> inetSockets; // sorted by inode
    std::vector<uint32_t> inetByPort; // indices by (space, protocol, family, local port)
    natural_t socketSpacesUnread = 0; // namespaces not told, or not entered
    natural_t dumpsFailed = 0;        // socket dumps of a namespace that failed
};

// Forgets what was built when first asked for; a cache that memory ran out
// in must not answer later rows.
void ForgetLookups(EndpointScan *scan);

// Scans every process of /proc into a new scan; KERN_SUCCESS and its name,
// or KERN_RESOURCE_SHORTAGE.
kern_return_t OpenScan(mach_port_name_t *name);

// The scan of that name, or nullptr.
EndpointScan *FindScan(mach_port_name_t name);

// Closes its sockets and forgets it; false for a name that is not one.
bool CloseScan(mach_port_name_t name);

// How many scans are open.
size_t OutstandingScans();

// The pty side of descriptor fd of the process whose /proc directory is
// pidDirFd: a master by its link text and fdinfo, a peer by its device.
PtySide ReadPtySide(int pidDirFd, int fdDirFd, uint32_t fd, std::string_view linkText);

// The scan's entry for (pid, fd), or nullptr when the scan did not see it.
const ScanEntry *FindScanEntry(const EndpointScan &scan, pid_t pid, uint32_t fd);

} // namespace linuxkernel
