// The endpoint scan on Darwin: every task's name space, taken once with
// mach_port_space_info, so that a right's other ends are the entries of
// other tasks (or other names) that name the same port object.
#pragma once

#include "kernel/kernel.h"

#include <vector>

namespace darwinkernel {

struct ScannedName {
    pid_t pid;
    mach_port_name_t name;
    mach_port_type_t type;
    natural_t object; // iin_object: the same port in every task
    char command[MAXCOMLEN + 1];
};

struct DarwinScan {
    mach_port_t name = MACH_PORT_NULL;
    std::vector<ScannedName> names; // ascending by (object, pid, name)
    natural_t unreadable = 0;       // tasks refused, or gone during the scan
};

// Takes the process table and every task's name space into scan. Returns
// KERN_SUCCESS, or KERN_RESOURCE_SHORTAGE when memory runs out; tasks that
// cannot be read are counted, not failures.
kern_return_t ScanAllTasks(DarwinScan *scan);

// The kernel object type's name (mach_port_kobject), or nullptr when the
// number is not one this table knows.
const char *KernelObjectName(natural_t objectType);

} // namespace darwinkernel
