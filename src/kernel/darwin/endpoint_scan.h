// The endpoint scan on Darwin: every task's name space, taken once with
// mach_port_space_info, so that a right's other ends are the entries of
// other tasks (or other names) that name the same port object. Plain C
// memory, so that it builds against nothing but the system's C library.
#pragma once

#include "kernel/kernel.h"

#include <cstddef>

namespace darwinkernel {

struct ScannedName {
    pid_t pid;
    mach_port_name_t name;
    mach_port_type_t type;
    natural_t object; // iin_object: the same port in every task
    char command[MAXCOMLEN + 1];
};

struct DarwinScan {
    mach_port_t name;
    ScannedName *names; // ascending by (object, pid, name); malloc'd
    size_t count;
    size_t capacity;
    natural_t unreadable; // tasks refused, or gone during the scan
    DarwinScan *next;     // the next open scan
};

// Takes the process table and every task's name space into scan (zeroed by
// the caller). Returns KERN_SUCCESS, or KERN_RESOURCE_SHORTAGE when memory
// runs out; tasks that cannot be read are counted, not failures.
kern_return_t ScanAllTasks(DarwinScan *scan);

// What one mach_port_space_info hands out.
struct SpaceInfo {
    ipc_info_space_t space;
    ipc_info_name_array_t table;
    mach_msg_type_number_t tableCount;
    ipc_info_tree_name_array_t tree;
    mach_msg_type_number_t treeCount;
};

// mach_port_space_info of task into info (zeroed first).
kern_return_t TakeSpaceInfo(mach_port_t task, SpaceInfo *info);

// Releases the arrays of info that are not null.
void ReleaseSpaceInfo(const SpaceInfo &info);

// Frees what ScanAllTasks took.
void FreeScanNames(DarwinScan *scan);

// The name's entry in the scan, or nullptr.
const ScannedName *FindScannedName(const DarwinScan &scan, pid_t pid, mach_port_name_t name);

// The first entry of object in the scan (scan.count when there is none).
size_t FirstOfObject(const DarwinScan &scan, natural_t object);

// The kernel object type's name (mach_port_kobject), or nullptr when the
// number is not one this table knows.
const char *KernelObjectName(natural_t objectType);

} // namespace darwinkernel
