// The port-space report: one table per task, with the wide-output columns.
#pragma once

#include "kernel/kernel.h"

// Writes the port-space table of process pid to standard output; verbose
// selects wide output. Returns the error number of the attach or the list,
// or KERN_FAILURE when the name and type lists differ in length.
kern_return_t PrintProcessPortSpace(pid_t pid, bool verbose);

// Wide output for a receive right: the flag cell and six counters, written
// behind the DNR cell. Never ends the row.
void PrintPortReceiveStatus(mach_port_t taskSendRight, mach_port_name_t receiveRight);

// Wide output for a port set: its members, six to a line. Never ends the row.
void PrintPortSetMembers(mach_port_t taskSendRight, mach_port_name_t portSetName);
