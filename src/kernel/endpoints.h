// The tool's own question of -e, beside the Mach calls it is built on.
#pragma once

#include "kernel/mach.h"

// Endpoints, for -e: what a name denotes and who holds its other ends. Not a
// call of the system but the tool's own question, with one answer per
// platform behind it: on Darwin from mach_port_space_info of every task
// (src/kernel/darwin/), on Linux from every process's descriptor table
// (src/kernel/linux/), in the tests from the scripted kernel.

// One holder of another end: a process and its name for that end.
struct PortEnd {
    pid_t pid;
    mach_port_name_t name;
    char command[MAXCOMLEN + 1]; // NUL-terminated; every other byte as the kernel gave it
};

struct PortEndpoints {
    // What the name denotes: its kind and identity (pipe and inode, socket
    // family, type, state and addresses, FIFO path, ...). Any bytes, not
    // NUL-terminated; null when there is nothing to say.
    char *identity;
    mach_msg_type_number_t identityLength;
    // Where the other end is when it is outside this machine (an address);
    // null otherwise.
    char *remote;
    mach_msg_type_number_t remoteLength;
    // Every holder of another end but the name itself, sorted by process ID
    // and then by name.
    struct PortEnd *ends;
    mach_msg_type_number_t endsCount;
    // Processes whose names could not be read (refused, or gone during the
    // scan): an end may be among them.
    natural_t unreadable;
};

// Reads every process's name space once; the scan named by *scan serves every
// target of the run. KERN_RESOURCE_SHORTAGE when memory runs out.
kern_return_t OpenEndpointScan(mach_port_t *scan);

// The endpoints of name in pid's task (task is its send right). On success the
// caller releases each non-null array with vm_deallocate in its own task:
// identityLength and remoteLength bytes, endsCount * sizeof(struct PortEnd).
// On failure every pointer is null.
kern_return_t GetPortEndpoints(mach_port_t scan, mach_port_t task, pid_t pid, mach_port_name_t name,
                               struct PortEndpoints *endpoints);

// Releases the scan.
kern_return_t CloseEndpointScan(mach_port_t scan);
