// Shared reads: the tool's own call, not the system's, that lets one run
// read once what serves many targets.
#pragma once

#include "kernel/mach.h"

// Shared reads, for a run over one or more targets: while the run holds them,
// what the kernel layer reads of tables that serve many processes at once
// (on Linux the socket dumps of a network namespace) is read once, when a
// target first needs it, and serves every later target. Not a call of the
// system but the tool's own; where the platform reads no such table (Darwin)
// it holds nothing. KERN_RESOURCE_SHORTAGE when memory runs out; a run goes
// on without them then.
kern_return_t OpenSharedReads(mach_port_t *reads);

// Releases them; later targets read for themselves.
kern_return_t CloseSharedReads(mach_port_t reads);

// Says that the run reports on every process (-a): what the kernel layer can
// read of every process at once (on Linux the kernel pass, where it pays) it
// may then read once, when the first report needs it, for all of them.
// KERN_RESOURCE_SHORTAGE when memory runs out; the run goes on reading each
// process for itself then.
kern_return_t SharedReadsCoverEveryProcess(mach_port_t reads);
