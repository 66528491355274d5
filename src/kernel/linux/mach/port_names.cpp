// Task rights, the name list, reference counts and releases. Like the rest of
// the layer, meant for one thread.
#include "kernel/kernel.h"
#include "kernel/linux/ends/scan.h"
#include "kernel/linux/mach/arrays.h"
#include "kernel/linux/mach/out_of_memory.h"
#include "kernel/linux/target/dead_names.h"
#include "kernel/linux/target/file_pass.h"
#include "kernel/linux/target/row_check.h"
#include "kernel/linux/target/session.h"
#include "kernel/linux/target/snapshot.h"

#include <cstring>

using linuxkernel::FindTaskRight;
using linuxkernel::PortEntry;
using linuxkernel::TargetSession;

const mach_port_t mach_task_self_ = 0x103;

kern_return_t task_for_pid(mach_port_name_t target_tport, int pid, mach_port_name_t *t) {
    if (target_tport != mach_task_self_ || t == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    return linuxkernel::ShortageOnBadAlloc(nullptr,
                                           [&] { return linuxkernel::OpenTaskRight(pid, t); });
}

kern_return_t mach_port_names(ipc_space_t task, mach_port_name_array_t *names,
                              mach_msg_type_number_t *namesCnt, mach_port_type_array_t *types,
                              mach_msg_type_number_t *typesCnt) {
    TargetSession *right = FindTaskRight(task);
    if (right == nullptr) {
        return KERN_INVALID_NAME;
    }
    if (names == nullptr || namesCnt == nullptr || types == nullptr || typesCnt == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    // Under -e the scan of every process has just listed the target.
    kern_return_t err = linuxkernel::ShortageOnBadAlloc(right, [right] {
        linuxkernel::ForgetListing(right);
        if (!linuxkernel::TakeScannedListing(right) && linuxkernel::TakeSnapshot(right) != 0) {
            return KERN_FAILURE;
        }
        linuxkernel::MarkDeadNames(right);
        return KERN_SUCCESS;
    });
    if (err == KERN_RESOURCE_SHORTAGE) {
        // A listing cut short names no row.
        linuxkernel::ForgetListing(right);
    }
    if (err != KERN_SUCCESS) {
        return err;
    }
    // Arrays are handed out even for an empty name space, so that every
    // successful call is matched by two releases.
    const auto &entries = right->snapshot.entries;
    size_t bytes = entries.size() * sizeof(mach_port_name_t);
    auto *nameArray = static_cast<mach_port_name_t *>(linuxkernel::HandOutArray(bytes));
    auto *typeArray = static_cast<mach_port_type_t *>(linuxkernel::HandOutArray(bytes));
    if (nameArray == nullptr || typeArray == nullptr) {
        if (nameArray != nullptr) {
            linuxkernel::ReleaseArray(reinterpret_cast<vm_address_t>(nameArray), bytes);
        }
        if (typeArray != nullptr) {
            linuxkernel::ReleaseArray(reinterpret_cast<vm_address_t>(typeArray), bytes);
        }
        return KERN_RESOURCE_SHORTAGE;
    }
    for (size_t i = 0; i < entries.size(); i++) {
        nameArray[i] = entries[i].fd;
        typeArray[i] = entries[i].type;
    }
    *names = nameArray;
    *types = typeArray;
    *namesCnt = static_cast<mach_msg_type_number_t>(entries.size());
    *typesCnt = static_cast<mach_msg_type_number_t>(entries.size());
    return KERN_SUCCESS;
}

kern_return_t mach_port_get_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_urefs_t *refs) {
    TargetSession *taskRight = FindTaskRight(task);
    if (taskRight == nullptr) {
        return KERN_INVALID_NAME;
    }
    if (refs == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    if (right >= MACH_PORT_RIGHT_NUMBER) {
        return KERN_INVALID_VALUE;
    }
    const PortEntry *entry = linuxkernel::FindEntry(taskRight->snapshot, name);
    if (entry == nullptr) {
        return KERN_INVALID_NAME;
    }
    // Asked of the live table (once per row), so that a descriptor that
    // changed since the listing is seen as such; a row the kernel pass
    // listed is that one read's, with nothing read later to mix in.
    kern_return_t live = linuxkernel::ListedByPass(*taskRight, *entry)
                             ? KERN_SUCCESS
                             : linuxkernel::CheckRowUnchanged(taskRight, *entry);
    if (live != KERN_SUCCESS) {
        return live;
    }
    if ((entry->type & MACH_PORT_TYPE(right)) == 0) {
        return KERN_INVALID_RIGHT;
    }
    *refs = 1;
    return KERN_SUCCESS;
}

kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name) {
    if (task != mach_task_self_) {
        // Names in a target's space are never released from here: that would
        // change the target.
        return FindTaskRight(task) != nullptr ? KERN_INVALID_RIGHT : KERN_INVALID_NAME;
    }
    return linuxkernel::CloseTaskRight(name) ? KERN_SUCCESS : KERN_INVALID_NAME;
}

kern_return_t vm_deallocate(vm_map_t target_task, vm_address_t address, vm_size_t size) {
    if (target_task != mach_task_self_) {
        return KERN_INVALID_ARGUMENT;
    }
    return linuxkernel::ReleaseArray(address, size);
}
