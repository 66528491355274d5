#include "kernel/darwin/endpoint_scan.h"

#include "support/assertion.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>

namespace darwinkernel {
namespace {

// Room for processes started between the size probe and the fetch.
constexpr size_t kSpareRecords = 16;
constexpr int kFetchAttempts = 8;

// The process table; nullptr (and *count 0) when sysctl fails.
kinfo_proc *FetchProcessTable(size_t *count) {
    int mib[3] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
    *count = 0;
    for (int attempt = 0; attempt < kFetchAttempts; attempt++) {
        size_t bytes = 0;
        if (sysctl(mib, 3, nullptr, &bytes, nullptr, 0) != 0) {
            return nullptr;
        }
        bytes += kSpareRecords * sizeof(kinfo_proc);
        auto *table = static_cast<kinfo_proc *>(malloc(bytes));
        if (table == nullptr) {
            return nullptr;
        }
        if (sysctl(mib, 3, table, &bytes, nullptr, 0) == 0) {
            *count = bytes / sizeof(kinfo_proc);
            return table;
        }
        free(table);
        if (errno != ENOMEM) {
            return nullptr;
        }
    }
    return nullptr;
}

// Adds the names of one task; false when it cannot be read.
bool ScanTask(DarwinScan *scan, const kinfo_proc &process) {
    kern_return_t junk;
    mach_port_t task = MACH_PORT_NULL;
    if (task_for_pid(mach_task_self(), process.kp_proc.p_pid, &task) != KERN_SUCCESS) {
        return false;
    }
    ipc_info_space_t space{};
    ipc_info_name_array_t table = nullptr;
    mach_msg_type_number_t tableCount = 0;
    ipc_info_tree_name_array_t tree = nullptr;
    mach_msg_type_number_t treeCount = 0;
    kern_return_t err = mach_port_space_info(task, &space, &table, &tableCount, &tree, &treeCount);
    if (err == KERN_SUCCESS) {
        ScannedName scanned{};
        scanned.pid = process.kp_proc.p_pid;
        memcpy(scanned.command, process.kp_proc.p_comm, MAXCOMLEN);
        scanned.command[MAXCOMLEN] = '\0';
        for (mach_msg_type_number_t i = 0; i < tableCount; i++) {
            // Free slots of the table carry no rights.
            if ((table[i].iin_type & (MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE |
                                      MACH_PORT_TYPE_SEND_ONCE)) == 0) {
                continue;
            }
            scanned.name = table[i].iin_name;
            scanned.type = table[i].iin_type;
            scanned.object = table[i].iin_object;
            scan->names.push_back(scanned);
        }
    }
    if (table != nullptr) {
        junk = vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(table),
                             tableCount * sizeof(*table));
        PS_ASSERT(junk == KERN_SUCCESS);
    }
    if (tree != nullptr) {
        junk = vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(tree),
                             treeCount * sizeof(*tree));
        PS_ASSERT(junk == KERN_SUCCESS);
    }
    junk = mach_port_deallocate(mach_task_self(), task);
    PS_ASSERT(junk == KERN_SUCCESS);
    return err == KERN_SUCCESS;
}

} // namespace

kern_return_t ScanAllTasks(DarwinScan *scan) {
    size_t count = 0;
    kinfo_proc *table = FetchProcessTable(&count);
    if (table == nullptr) {
        // Without the table no task can be read, and none is known to be absent.
        scan->unreadable++;
        return KERN_SUCCESS;
    }
    kern_return_t err = KERN_SUCCESS;
    try {
        for (size_t i = 0; i < count; i++) {
            if (!ScanTask(scan, table[i])) {
                scan->unreadable++;
            }
        }
        std::sort(scan->names.begin(), scan->names.end(),
                  [](const ScannedName &a, const ScannedName &b) {
                      return std::tie(a.object, a.pid, a.name) < std::tie(b.object, b.pid, b.name);
                  });
    } catch (const std::bad_alloc &) {
        err = KERN_RESOURCE_SHORTAGE;
    }
    free(table);
    return err;
}

} // namespace darwinkernel
