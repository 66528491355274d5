// A task's name list as every form of the report takes it: the task's send
// right and the two arrays, obtained and released in one place.
#pragma once

#include "kernel/kernel.h"

struct PortList {
    mach_port_t taskSendRight;
    mach_port_name_array_t rightNames;
    mach_msg_type_number_t rightNamesCount;
    mach_port_type_array_t rightTypes;
    mach_msg_type_number_t rightTypesCount;
};

// Attaches to pid and lists its names; *list must be zeroed. Writes the
// attach and count-mismatch messages to standard error. Returns the error
// number of the attach or the list, or KERN_FAILURE on a count mismatch. The
// caller calls ClosePortList on every path; taskSendRight tells whether the
// attach succeeded.
kern_return_t OpenPortList(pid_t pid, PortList *list);

// Releases the arrays, then the task's send right: whatever OpenPortList got.
void ClosePortList(PortList *list);
