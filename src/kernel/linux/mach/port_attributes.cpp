// mach_port_get_attributes(MACH_PORT_RECEIVE_STATUS): what Linux shows of a
// receive right's queue. The kind of the name answers; the port-set count is
// the epoll kind's.
#include "kernel/kernel.h"
#include "kernel/linux/mach/out_of_memory.h"
#include "kernel/linux/mach/port_queries.h"
#include "kernel/linux/target/file_pass.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/row_check.h"
#include "kernel/linux/target/session.h"

#include <cstring>

namespace {

using linuxkernel::PortEntry;
using linuxkernel::TargetSession;

kern_return_t GetReceiveStatus(TargetSession *right, mach_port_name_t name,
                               mach_port_info_t port_info_out,
                               mach_msg_type_number_t *port_info_outCnt) {
    right->statusUnknown = linuxkernel::StatusUnknown{};
    const PortEntry *entry = linuxkernel::FindEntry(right->snapshot, name);
    if (entry == nullptr) {
        return KERN_INVALID_NAME;
    }
    const linuxkernel::FdKindOps &kind = linuxkernel::KindAt(entry->kind);
    mach_port_status_t status{};
    // A kind's status read may add fields without a number for this answer.
    kern_return_t err = linuxkernel::ReceiveStatusOf(right, *entry, kind, &status);
    if (err != KERN_SUCCESS) {
        right->statusUnknown = linuxkernel::StatusUnknown{};
        return err;
    }
    // A field without a number holds 0 in the record; only the question
    // below tells it from a 0 that the kernel gave.
    natural_t unknown =
        (kind.unknownFields & ~right->statusUnknown.given) | right->statusUnknown.fields;
    right->statusUnknown = linuxkernel::StatusUnknown{true, name, unknown};
    memcpy(port_info_out, &status, sizeof status);
    *port_info_outCnt = MACH_PORT_RECEIVE_STATUS_COUNT;
    return KERN_SUCCESS;
}

} // namespace

kern_return_t linuxkernel::ReceiveStatusOf(TargetSession *right, const PortEntry &entry,
                                           const FdKindOps &kind, mach_port_status_t *status) {
    // An answer the row already has is reused; a kind whose status read
    // tells a replaced descriptor itself spares the look.
    // A row the pass listed whose status is its record's, or asked by its
    // inode, spares it too.
    kern_return_t live = KERN_SUCCESS;
    if (!RowChecked(*right, entry, &live) && !kind.statusChecksObject &&
        !PassAnswersQueue(*right, entry)) {
        live = CheckRowUnchanged(right, entry);
    }
    if (live != KERN_SUCCESS) {
        return KERN_INVALID_NAME;
    }
    if ((entry.type & MACH_PORT_TYPE_RECEIVE) == 0) {
        return KERN_INVALID_RIGHT;
    }
    *status = mach_port_status_t{};
    // Every set that watches the name counts, whichever kind of set it is.
    for (const FdKindOps *setKind : kFdKinds) {
        uint32_t count = 0;
        if (setKind->watchers != nullptr) {
            if (!setKind->watchers(right, entry, kind, &count)) {
                return KERN_FAILURE;
            }
            status->mps_pset += count;
        }
    }
    status->mps_srights = (entry.type & MACH_PORT_TYPE_SEND) != 0 ? 1 : 0;
    if (kind.receiveStatus != nullptr) {
        return kind.receiveStatus(right, entry, status);
    }
    return KERN_SUCCESS;
}

kern_return_t mach_port_get_attributes(ipc_space_t task, mach_port_name_t name,
                                       mach_port_flavor_t flavor, mach_port_info_t port_info_out,
                                       mach_msg_type_number_t *port_info_outCnt) {
    TargetSession *right = linuxkernel::FindTaskRight(task);
    if (right == nullptr) {
        return KERN_INVALID_NAME;
    }
    if (flavor != MACH_PORT_RECEIVE_STATUS || port_info_out == nullptr ||
        port_info_outCnt == nullptr || *port_info_outCnt < MACH_PORT_RECEIVE_STATUS_COUNT) {
        return KERN_INVALID_ARGUMENT;
    }
    return linuxkernel::ShortageOnBadAlloc(
        right, [&] { return GetReceiveStatus(right, name, port_info_out, port_info_outCnt); });
}

kern_return_t GetPortStatusUnknown(mach_port_t task, mach_port_name_t name, natural_t *unknown) {
    TargetSession *right = linuxkernel::FindTaskRight(task);
    if (right == nullptr || !right->statusUnknown.answered || right->statusUnknown.name != name) {
        return KERN_INVALID_NAME;
    }
    if (unknown == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    *unknown = right->statusUnknown.fields;
    return KERN_SUCCESS;
}
