// The port-space report: one table per task, with the wide-output columns,
// or the same rows as JSON.
#pragma once

#include "kernel/kernel.h"

// Writes the port-space table of process pid to standard output; verbose
// selects wide output. Returns the error number of the attach or the list,
// or KERN_FAILURE when the name and type lists differ in length.
kern_return_t PrintProcessPortSpace(pid_t pid, bool verbose);

// Behind a row (its base cells and any wide columns): two blanks, the
// identity, the other ends, any unreadable count. Never ends the row.
// Returns the error of the query ("???" shown), or KERN_SUCCESS.
kern_return_t PrintPortEndpoints(mach_port_t endpointScan, mach_port_t taskSendRight, pid_t pid,
                                 mach_port_name_t name);

// The message for the tool's own shortage of memory or descriptors while it
// read pid: not a refusal by the process.
void PrintShortage(pid_t pid);

// Releases the arrays GetPortEndpoints handed out and clears the record.
void ReleasePortEndpoints(PortEndpoints *endpoints);

// Writes bytes to standard output so that none can end the line, reach the
// terminal as a control or read as the punctuation of an end list: bytes
// below 0x20, DEL, backslash, bytes from 0x80 up and ( ) , > as \xHH.
void PrintEscaped(const char *bytes, size_t length);

// The same table, with every row followed by its endpoints from the scan
// that OpenEndpointScan took (-e: what the name denotes and who holds its
// other ends) unless endpointScan is MACH_PORT_NULL; *attached tells whether
// the attach succeeded, so that a run over every process can tell a refused
// process from a failed report. When the kernel ran short of memory or
// descriptors for a cell or a row's ends, the whole table is still written
// (those cells show "???") and the result is KERN_RESOURCE_SHORTAGE: a table
// with a cell lost so is not a whole report.
kern_return_t PrintPortSpaceTable(pid_t pid, bool verbose, mach_port_t endpointScan,
                                  bool *attached);

// Wide output for a receive right: the flag cell and six counters, written
// behind the DNR cell. Never ends the row. Returns the query's error.
kern_return_t PrintPortReceiveStatus(mach_port_t taskSendRight, mach_port_name_t receiveRight);

// The receive status that the wide columns show; asserts a complete record.
kern_return_t GetPortReceiveStatus(mach_port_t taskSendRight, mach_port_name_t receiveRight,
                                   mach_port_status_t *status);

// The receive status and which of its fields the kernel gave no number for
// (PORT_STATUS_UNKNOWN_* bits): both questions, or the first one's failure.
kern_return_t GetPortStatusCells(mach_port_t taskSendRight, mach_port_name_t receiveRight,
                                 mach_port_status_t *status, natural_t *unknown);

// Wide output for a port set: its members, six to a line. Never ends the row.
// Returns the query's error.
kern_return_t PrintPortSetMembers(mach_port_t taskSendRight, mach_port_name_t portSetName);

// Releases the member array that mach_port_get_set_status handed out, if any.
void ReleasePortSetMembers(mach_port_name_array_t memberNames,
                           mach_msg_type_number_t memberNamesCount);

// Writes the value of a JSON entry's "rows": an array of pid's rows, one a
// line, with every wide-output column whatever the options, and each row's
// endpoints when endpointScan is not MACH_PORT_NULL; null when the attach or
// the list fails. Same queries, messages and result as PrintPortSpaceTable
// (values lost to a shortage are null, and the result says so).
kern_return_t WritePortSpaceJson(pid_t pid, mach_port_t endpointScan, bool *attached);
