/*
 * Takes one snapshot of the process table and of the name space of every task that can be read,
 * and keeps the rights as one flat array sorted by port object. ScanAllTasks fetches the table,
 * has ScanTask append the rights task by task, and sorts at the end; FirstOfObject relies on that
 * sort, while FindScannedName walks the array in any order. The scan owns the array until
 * FreeScanNames. A task that cannot be read only adds to a count, whereas running out of memory
 * while names are stored drops the whole snapshot.
 */
#include "kernel/darwin/endpoint_scan.h"

#include "support/assertion.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace darwinkernel {
namespace {

// Room for processes started between the size probe and the fetch.
constexpr size_t kSpareRecords = 16;
constexpr int kFetchAttempts = 8;

// The process table; nullptr (and *count 0) when sysctl fails.
kinfo_proc *FetchProcessTable(size_t *count) {
    int mib[3] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
    *count = 0;
    // The table can outgrow the buffer between the two sysctl calls; the fetch then fails with
    // ENOMEM and the size is probed afresh.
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
        // Passes in the buffer's size and gets back the bytes written, so the count covers the
        // records fetched and not the spare room.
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

bool Append(DarwinScan *scan, const ScannedName &name) {
    if (scan->count == scan->capacity) {
        // Room grows 256, 512, 1024 and so on. When realloc fails the old array still belongs to
        // scan, and ScanAllTasks frees it.
        size_t capacity = scan->capacity == 0 ? 256 : scan->capacity * 2;
        void *grown = realloc(scan->names, capacity * sizeof(ScannedName));
        if (grown == nullptr) {
            return false;
        }
        scan->names = static_cast<ScannedName *>(grown);
        scan->capacity = capacity;
    }
    scan->names[scan->count++] = name;
    return true;
}

// Adds the names of one task. *readable is false when it cannot be read;
// the result is false only when memory runs out.
bool ScanTask(DarwinScan *scan, const kinfo_proc &process, bool *readable) {
    mach_port_t task = MACH_PORT_NULL;
    *readable = false;
    // A refusal and a process that has ended are treated alike: *readable stays false and the scan
    // goes on.
    if (task_for_pid(mach_task_self(), process.kp_proc.p_pid, &task) != KERN_SUCCESS) {
        return true;
    }
    SpaceInfo info{};
    kern_return_t err = TakeSpaceInfo(task, &info);
    bool stored = true;
    if (err == KERN_SUCCESS) {
        *readable = true;
        ScannedName scanned{};
        scanned.pid = process.kp_proc.p_pid;
        memcpy(scanned.command, process.kp_proc.p_comm, MAXCOMLEN);
        scanned.command[MAXCOMLEN] = '\0';
        const ipc_info_name_t *table = info.table;
        for (mach_msg_type_number_t i = 0; i < info.tableCount && stored; i++) {
            // Free slots of the table carry no rights.
            if ((table[i].iin_type &
                 (MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE | MACH_PORT_TYPE_SEND_ONCE)) == 0) {
                // This also leaves out names that are only a port set or a dead name; FindRow asks
                // the task itself for those.
                continue;
            }
            scanned.name = table[i].iin_name;
            scanned.type = table[i].iin_type;
            scanned.object = table[i].iin_object;
            stored = Append(scan, scanned);
        }
    }
    // Runs after a failed call too: info started zeroed, and null arrays are skipped.
    ReleaseSpaceInfo(info);
    kern_return_t junk = mach_port_deallocate(mach_task_self(), task);
    PS_ASSERT(junk == KERN_SUCCESS);
    return stored;
}

// Compares with < instead of subtracting, since the difference of two unsigned values can wrap and
// give the wrong sign.
int CompareKeys(natural_t objectA, pid_t pidA, mach_port_name_t nameA, natural_t objectB,
                pid_t pidB, mach_port_name_t nameB) {
    if (objectA != objectB) {
        return objectA < objectB ? -1 : 1;
    }
    if (pidA != pidB) {
        return pidA < pidB ? -1 : 1;
    }
    if (nameA != nameB) {
        return nameA < nameB ? -1 : 1;
    }
    return 0;
}

int CompareNames(const void *left, const void *right) {
    const auto *a = static_cast<const ScannedName *>(left);
    const auto *b = static_cast<const ScannedName *>(right);
    return CompareKeys(a->object, a->pid, a->name, b->object, b->pid, b->name);
}

} // namespace

kern_return_t TakeSpaceInfo(mach_port_t task, SpaceInfo *info) {
    *info = SpaceInfo{};
    return mach_port_space_info(task, &info->space, &info->table, &info->tableCount, &info->tree,
                                &info->treeCount);
}

void ReleaseSpaceInfo(const SpaceInfo &info) {
    kern_return_t junk;
    if (info.table != nullptr) {
        junk = vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(info.table),
                             info.tableCount * sizeof(*info.table));
        PS_ASSERT(junk == KERN_SUCCESS);
    }
    if (info.tree != nullptr) {
        junk = vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(info.tree),
                             info.treeCount * sizeof(*info.tree));
        PS_ASSERT(junk == KERN_SUCCESS);
    }
}

kern_return_t ScanAllTasks(DarwinScan *scan) {
    size_t count = 0;
    kinfo_proc *table = FetchProcessTable(&count);
    if (table == nullptr) {
        // Without the table no task can be read, and none is known to be absent.
        scan->unreadable++;
        return KERN_SUCCESS;
    }
    for (size_t i = 0; i < count; i++) {
        bool readable = false;
        if (!ScanTask(scan, table[i], &readable)) {
            free(table);
            // Frees the partial array here, so on failure the caller has only the DarwinScan
            // itself to free.
            FreeScanNames(scan);
            return KERN_RESOURCE_SHORTAGE;
        }
        scan->unreadable += readable ? 0 : 1;
    }
    free(table);
    if (scan->count > 1) {
        qsort(scan->names, scan->count, sizeof(ScannedName), CompareNames);
    }
    return KERN_SUCCESS;
}

void FreeScanNames(DarwinScan *scan) {
    free(scan->names);
    scan->names = nullptr;
    scan->count = 0;
    scan->capacity = 0;
}

// Linear, because the array is ordered by object first, which gives a search by pid and name
// nothing to halve.
const ScannedName *FindScannedName(const DarwinScan &scan, pid_t pid, mach_port_name_t name) {
    for (size_t i = 0; i < scan.count; i++) {
        if (scan.names[i].pid == pid && scan.names[i].name == name) {
            return &scan.names[i];
        }
    }
    return nullptr;
}

// Lower bound by halving. With objects 5, 7, 7, 9 a search for 7 tries index 2, then 1, then 0,
// and returns 1, the first of the run. A search for 8 returns 3, where 9 stands, so a caller must
// compare the object at the index as well as check it against scan.count.
size_t FirstOfObject(const DarwinScan &scan, natural_t object) {
    size_t low = 0;
    size_t high = scan.count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (scan.names[middle].object < object) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

} // namespace darwinkernel
