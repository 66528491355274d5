// -j: the run's one JSON document, an array of target entries.
#pragma once

#include "kernel/kernel.h"

// Writes one target's entry: {"target", "pid", "rows", "error"}, and
// "command" when command is not null. target is the text the target was named
// by (null for the tool's own process), command the process table's command
// name (at most MAXCOMLEN bytes, NUL-terminated), and
// lookupErr the error number of its lookup: when it is not 0, pid and rows
// are null and no report is made. Rows carry their endpoints from
// endpointScan unless it is MACH_PORT_NULL. Returns the entry's error number;
// *attached tells whether the report attached to the task.
int WriteJsonEntry(const char *target, const char *command, pid_t pid, int lookupErr,
                   mach_port_t endpointScan, bool *attached);

// The document for the targets argv[firstTarget..argc-1], or for the tool's
// own process when there are none; stops after the first failing target, as
// the table does, and closes the array in any case. Returns its error number.
int ReportTargetsAsJson(int argc, char *argv[], int firstTarget, mach_port_t endpointScan);
