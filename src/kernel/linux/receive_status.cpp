// mach_port_get_attributes(MACH_PORT_RECEIVE_STATUS): what Linux shows of a
// receive right's queue. The kind of the name answers; the port-set count is
// the epoll kind's.
#include "kernel/kernel.h"
#include "kernel/linux/file_pass.h"
#include "kernel/linux/kind_epoll.h"
#include "kernel/linux/kind_table.h"
#include "kernel/linux/out_of_memory.h"
#include "kernel/linux/row_check.h"
#include "kernel/linux/task_right.h"

#include <cstring>

namespace {

using linuxkernel::PortEntry;
using linuxkernel::TaskRight;

kern_return_t GetReceiveStatus(TaskRight *right, mach_port_name_t name,
                               mach_port_info_t port_info_out,
                               mach_msg_type_number_t *port_info_outCnt) {
    const PortEntry *entry = linuxkernel::FindEntry(right->snapshot, name);
    if (entry == nullptr) {
        return KERN_INVALID_NAME;
    }
    const linuxkernel::FdKindOps &kind = linuxkernel::KindAt(entry->kind);
    // An answer the row already has is reused; a kind whose status read
    // tells a replaced descriptor itself spares the look, and so does a row
    // the pass listed whose status is its record's or asked by its inode.
    kern_return_t live = KERN_SUCCESS;
    if (!linuxkernel::RowChecked(*right, *entry, &live) && !kind.statusChecksObject &&
        !linuxkernel::PassAnswersQueue(*right, *entry)) {
        live = linuxkernel::CheckRowUnchanged(right, *entry);
    }
    if (live != KERN_SUCCESS) {
        return KERN_INVALID_NAME;
    }
    if ((entry->type & MACH_PORT_TYPE_RECEIVE) == 0) {
        return KERN_INVALID_RIGHT;
    }
    mach_port_status_t status{};
    if (!linuxkernel::WatchCount(right, *entry, &status.mps_pset)) {
        return KERN_FAILURE;
    }
    status.mps_srights = (entry->type & MACH_PORT_TYPE_SEND) != 0 ? 1 : 0;
    if (kind.receiveStatus != nullptr) {
        kern_return_t err = kind.receiveStatus(right, *entry, &status);
        if (err != KERN_SUCCESS) {
            return err;
        }
    }
    memcpy(port_info_out, &status, sizeof status);
    *port_info_outCnt = MACH_PORT_RECEIVE_STATUS_COUNT;
    return KERN_SUCCESS;
}

} // namespace

kern_return_t mach_port_get_attributes(ipc_space_t task, mach_port_name_t name,
                                       mach_port_flavor_t flavor, mach_port_info_t port_info_out,
                                       mach_msg_type_number_t *port_info_outCnt) {
    TaskRight *right = linuxkernel::FindTaskRight(task);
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
