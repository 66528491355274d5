// target/: the per-target session, its listing and row check, and the kind
// contract the listing asks (kind.h, kind_table.h). May use proc/, netlink/.
//
// The per-target session that a task send right of this layer names: open
// handles on the target's /proc directory, the port name space as last
// listed, and what the kinds and the shared services have read once for that
// listing.
#pragma once

#include "kernel/kernel.h"
#include "kernel/linux/target/diag_session.h"
#include "kernel/linux/target/file_id.h"
#include "kernel/linux/target/file_pass.h"
#include "kernel/linux/target/row_check.h"
#include "kernel/linux/target/slots.h"
#include "kernel/linux/target/snapshot.h"

#include <string>

namespace linuxkernel {

// The fields without a number of the last receive status answered, for
// GetPortStatusUnknown.
struct StatusUnknown {
    bool answered = false;
    mach_port_name_t name = MACH_PORT_NULL;
    natural_t fields = 0; // PORT_STATUS_UNKNOWN_* bits
    // Of the kind's own unknown fields, those this answer gave after all
    // (a pipe's queue where the kernel pass read it).
    natural_t given = 0;
};

struct TargetSession {
    mach_port_name_t name = MACH_PORT_NULL;
    int pid = 0;
    // /proc, for the system-wide tables (tty/drivers, the network namespaces
    // of every process), opened when first needed (ProcRootDir).
    bool procRootTried = false;
    int procRootFd = -1;
    // /proc/PID, or /proc/PID/task/TID of a live thread when the leader has
    // exited: every per-process read goes through it, and never reaches a
    // process that reused the pid.
    int pidDirFd = -1;
    int fdDirFd = -1;     // its fd
    int fdinfoDirFd = -1; // its fdinfo, opened when first needed
    Snapshot snapshot;
    FilePass pass; // the kernel pass's records, when the listing took them
    Slots kinds;   // what each kind read at most once for the listing, its own type
    DiagSession diag;
    RowCheck rowCheck;
    EarlyLooks earlyLooks;
    StatusUnknown statusUnknown;
    std::string scratch; // reused for every whole-file read
    // The run's pass over every process, when one ran: the listing takes the
    // records of this process from it before it would run a pass of its own.
    const MachinePass *machine = nullptr;
};

// KERN_SUCCESS and a new right's name in *name when this process may read
// pid's descriptor table and its links; KERN_RESOURCE_SHORTAGE when the tool
// is out of memory or descriptors; KERN_FAILURE otherwise.
kern_return_t OpenTaskRight(int pid, mach_port_name_t *name);

// The right of that name, or nullptr.
TargetSession *FindTaskRight(mach_port_name_t name);

// Closes and forgets the right; false for a name that is not one.
bool CloseTaskRight(mach_port_name_t name);

// How many task rights are handed out and not yet released.
size_t OutstandingTaskRights();

// The /proc/PID/fdinfo handle of the right, opened on first use; -1 with
// errno. Throws std::bad_alloc when the tool is out of descriptors.
int FdinfoDir(TargetSession *right);

// The /proc handle of the right, opened on first use (most listings need no
// system-wide table); -1 with errno, and the tables count as unreadable.
int ProcRootDir(TargetSession *right);

// Forgets the listing and everything read for it (the row check too); never
// allocates, so it also clears up after memory ran out part way.
void ForgetListing(TargetSession *right);

// Forgets what was read for the rows but keeps the listing, so that a row's
// shortage stays with that row: the next rows read their caches again.
void ForgetCaches(TargetSession *right);

} // namespace linuxkernel
