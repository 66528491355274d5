// mach_port_get_set_status: an epoll instance's members are the descriptors
// that it watches.
#include "kernel/kernel.h"
#include "kernel/linux/arrays.h"
#include "kernel/linux/row_check.h"
#include "kernel/linux/snapshot.h"
#include "kernel/linux/wide_cache.h"

#include <cerrno>
#include <cstring>

// The outputs are written only once nothing can fail any more, so on each error return *members
// and *membersCnt keep the caller's values.
kern_return_t mach_port_get_set_status(ipc_space_t task, mach_port_name_t name,
                                       mach_port_name_array_t *members,
                                       mach_msg_type_number_t *membersCnt) {
    linuxkernel::TaskRight *right = linuxkernel::FindTaskRight(task);
    if (right == nullptr) {
        return KERN_INVALID_NAME;
    }
    if (members == nullptr || membersCnt == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    const linuxkernel::PortEntry *entry = linuxkernel::FindEntry(right->snapshot, name);
    // A descriptor whose row no longer matches the snapshot is reported like a name that was never
    // there.
    if (entry == nullptr || linuxkernel::CheckRowUnchanged(right, *entry) != KERN_SUCCESS) {
        return KERN_INVALID_NAME;
    }
    if ((entry->type & MACH_PORT_TYPE_PORT_SET) == 0) {
        return KERN_INVALID_RIGHT;
    }
    const linuxkernel::EpollMembers *set = linuxkernel::EpollMembersOf(right, entry->fd);
    if (set == nullptr) {
        return KERN_FAILURE;
    }
    // These two errors mean that the descriptor or its process is gone, so the name is invalid;
    // other errors say only that the members could not be read.
    if (set->error == ENOENT || set->error == ESRCH) {
        return KERN_INVALID_NAME;
    }
    if (set->error != 0) {
        return KERN_FAILURE;
    }
    size_t bytes = set->count * sizeof(mach_port_name_t);
    auto *array = static_cast<mach_port_name_t *>(linuxkernel::HandOutArray(bytes));
    if (array == nullptr) {
        return KERN_RESOURCE_SHORTAGE;
    }
    // The sets share one vector, and offset is the index of this set's first member: offset 5 with
    // count 3 copies elements 5 to 7.
    if (set->count != 0) {
        memcpy(array, right->wide.members.data() + set->offset, bytes);
    }
    *members = array;
    *membersCnt = set->count;
    return KERN_SUCCESS;
}
