// The port-space report: one table per task, with the wide-output columns,
// or the same rows as JSON.
#pragma once

#include "kernel/kernel.h"

// Writes the port-space table of process pid to standard output; verbose
// selects wide output. Returns the error number of the attach or the list,
// or KERN_FAILURE when the name and type lists differ in length.
kern_return_t PrintProcessPortSpace(pid_t pid, bool verbose);

// The same, and *attached tells whether the attach succeeded, so that a run
// over every process can tell a refused process from a failed report.
kern_return_t PrintPortSpaceTable(pid_t pid, bool verbose, bool *attached);

// Wide output for a receive right: the flag cell and six counters, written
// behind the DNR cell. Never ends the row.
void PrintPortReceiveStatus(mach_port_t taskSendRight, mach_port_name_t receiveRight);

// The receive status that the wide columns show; asserts a complete record.
kern_return_t GetPortReceiveStatus(mach_port_t taskSendRight, mach_port_name_t receiveRight,
                                   mach_port_status_t *status);

// Wide output for a port set: its members, six to a line. Never ends the row.
void PrintPortSetMembers(mach_port_t taskSendRight, mach_port_name_t portSetName);

// Writes the value of a JSON entry's "rows": an array of pid's rows, one a
// line, with every wide-output column whatever the options; null when the
// attach or the list fails. Same queries, messages and result as
// PrintPortSpaceTable.
kern_return_t WritePortSpaceJson(pid_t pid, bool *attached);
