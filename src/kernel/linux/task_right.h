// A task send right as this layer hands it out: open handles on the target's
// /proc directory, the port name space as last listed, and what the kinds and
// the shared services have read once for that listing.
#pragma once

#include "kernel/kernel.h"
#include "kernel/linux/anon_inode.h"
#include "kernel/linux/diag_session.h"
#include "kernel/linux/file_id.h"
#include "kernel/linux/file_pass.h"
#include "kernel/linux/kind_epoll.h"
#include "kernel/linux/kind_pipe.h"
#include "kernel/linux/kind_socket.h"
#include "kernel/linux/kind_terminal.h"
#include "kernel/linux/row_check.h"
#include "kernel/linux/snapshot.h"

#include <string>

namespace linuxkernel {

// What the kinds read at most once per listing, each in its own part.
struct KindStates {
    PipeState pipe;
    SocketState socket;
    EpollState epoll;
    TerminalState terminal;
};

struct TaskRight {
    mach_port_name_t name = MACH_PORT_NULL;
    int pid = 0;         // as given at attach, for the kernel pass
    int procRootFd = -1; // /proc, for the system-wide tables (tty/drivers)
    // /proc/PID, or /proc/PID/task/TID of a live thread when the leader has
    // exited: every per-process read goes through it, and never reaches a
    // process that reused the pid.
    int pidDirFd = -1;
    int fdDirFd = -1;     // its fd
    int fdinfoDirFd = -1; // its fdinfo, opened when first needed
    Snapshot snapshot;
    FilePass pass; // the kernel pass's records, when the listing took them
    KindStates kinds;
    AnonInodeState anon;
    DiagSession diag;
    RowCheck rowCheck;
    std::string scratch; // reused for every whole-file read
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

// Forgets the listing and everything read for it (the row check too); never
// allocates, so it also clears up after memory ran out part way.
void ForgetListing(TaskRight *right);

} // namespace linuxkernel
