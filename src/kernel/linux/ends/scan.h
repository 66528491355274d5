// The endpoint scan of -e: every process's message-carrying descriptors, read
// once per run through the same listing the report uses, and what the other
// ends are looked up in (socket dumps, orderings of open files), each read
// at most once and only when a row first needs it.
#pragma once

#include "kernel/kernel.h"
#include "kernel/linux/proc/owned_fd.h"
#include "kernel/linux/target/file_pass.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/slots.h"
#include "kernel/linux/target/snapshot.h"

#include <cstdint>
#include <string>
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
    // The number the kernel gives the open file (FdKindOps::fileKey), where
    // the kernel pass read it with the listed file.
    bool keyKnown;
    uint64_t key;
};

// A network namespace that holds sockets of scanned processes, with the
// sock_diag socket that answers for it.
struct NetSpace {
    uint64_t inode; // of its ns/net link
    OwnedFd diag;   // -1 when it could not be made
};

// A scanned process's listing, kept for the report that lists it next,
// with the kernel pass's records where the listing took them.
struct ScanListing {
    pid_t pid;
    bool taken;
    Snapshot snapshot;
    bool passListed;
    std::vector<PassRecord> passRecords;
    std::string passPaths;
};

struct EndpointScan {
    mach_port_name_t name = MACH_PORT_NULL;
    std::vector<ScanProcess> processes; // ascending by pid
    std::vector<ScanEntry> entries;     // by process, then ascending by fd
    natural_t unreadable = 0;           // processes whose table could not be read
    std::vector<NetSpace> spaces;
    std::vector<ScanListing> listings; // ascending by pid; none of this process, whose
                                       // own table the scan itself changes
    PassHold passHold; // the kernel pass, once loaded kept for every table of the run

    // Built when first asked for.
    bool objectsIndexed = false;
    std::vector<uint32_t> byObject;         // entries by (kind, device, inode)
    Slots rules;                            // what each rule read or built, its own type
    uint32_t netSpaceNotedFor = UINT32_MAX; // the process whose namespace was last kept
    natural_t socketSpacesUnread = 0;       // namespaces not told, or not entered
    natural_t dumpsFailed = 0;              // socket dumps of a namespace that failed
};

// Forgets what was built when first asked for; a cache that memory ran out
// in must not answer later rows, which build it again.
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

// Keeps the network namespace of the scanned process (index process, whose
// /proc directory is pidDirFd) and makes the sock_diag socket that answers
// for it while the directory is at hand; the dumps wait until a row asks.
// Once per process.
void NoteNetSpace(EndpointScan *scan, int pidDirFd, uint32_t process);

// Moves the listing an open scan made of the right's process into its
// snapshot (and the pass's records it came from into its pass), once: a
// report that lists the process after the scan reads its table no second
// time, and its rows are the descriptors whose ends the scan knows. False
// when no open scan has it.
bool TakeScannedListing(TargetSession *right);

// The scan's entry for (pid, fd), or nullptr when the scan did not see it.
const ScanEntry *FindScanEntry(const EndpointScan &scan, pid_t pid, uint32_t fd);

} // namespace linuxkernel
