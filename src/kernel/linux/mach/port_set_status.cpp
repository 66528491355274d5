// mach_port_get_set_status: the members of a port set, as its kind gives them.
#include "kernel/kernel.h"
#include "kernel/linux/mach/arrays.h"
#include "kernel/linux/mach/out_of_memory.h"
#include "kernel/linux/mach/port_queries.h"
#include "kernel/linux/target/file_pass.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/row_check.h"
#include "kernel/linux/target/session.h"

#include <cstring>

namespace {

// Works from the last listing, so a name that listing lacks is KERN_INVALID_NAME. Both outputs are
// written only after every step has succeeded, so a failed call leaves the caller's variables as
// they were.
kern_return_t GetSetStatus(linuxkernel::TargetSession *right, mach_port_name_t name,
                           mach_port_name_array_t *members, mach_msg_type_number_t *membersCnt) {
    const linuxkernel::PortEntry *entry = linuxkernel::FindEntry(right->snapshot, name);
    if (entry == nullptr) {
        return KERN_INVALID_NAME;
    }
    // A set whose members the pass read with the listed file needs no look.
    if (!linuxkernel::PassAnswersMembers(*right, *entry) &&
        linuxkernel::CheckRowUnchanged(right, *entry) != KERN_SUCCESS) {
        // Whatever code the row check gave becomes this one; mach_port_get_refs passes the check's
        // own code on instead.
        return KERN_INVALID_NAME;
    }
    const uint32_t *names = nullptr;
    uint32_t count = 0;
    kern_return_t err =
        linuxkernel::SetMembersOf(right, *entry, linuxkernel::KindAt(entry->kind), &names, &count);
    if (err != KERN_SUCCESS) {
        return err;
    }
    // The kind keeps its list, so the caller gets a copy of its own, to be released through
    // vm_deallocate with this same size: three members of 4 bytes make 12.
    size_t bytes = count * sizeof(mach_port_name_t);
    auto *array = static_cast<mach_port_name_t *>(linuxkernel::HandOutArray(bytes));
    if (array == nullptr) {
        return KERN_RESOURCE_SHORTAGE;
    }
    // An empty set still hands out an array, but names may then be null, which memcpy must not be
    // given even for zero bytes.
    if (count != 0) {
        memcpy(array, names, bytes);
    }
    *members = array;
    *membersCnt = count;
    return KERN_SUCCESS;
}

} // namespace

// The hook is tested as well as the type bit because kind need not be the entry's own: a copy
// without the hook gets KERN_INVALID_RIGHT, not a call through null.
kern_return_t linuxkernel::SetMembersOf(TargetSession *right, const PortEntry &entry,
                                        const FdKindOps &kind, const uint32_t **names,
                                        uint32_t *count) {
    if ((entry.type & MACH_PORT_TYPE_PORT_SET) == 0 || kind.members == nullptr) {
        return KERN_INVALID_RIGHT;
    }
    return kind.members(right, entry, names, count);
}

kern_return_t mach_port_get_set_status(ipc_space_t task, mach_port_name_t name,
                                       mach_port_name_array_t *members,
                                       mach_msg_type_number_t *membersCnt) {
    linuxkernel::TargetSession *right = linuxkernel::FindTaskRight(task);
    if (right == nullptr) {
        return KERN_INVALID_NAME;
    }
    // Tested after the task, so a bad task with null outputs is still KERN_INVALID_NAME.
    if (members == nullptr || membersCnt == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    return linuxkernel::ShortageOnBadAlloc(
        right, [&] { return GetSetStatus(right, name, members, membersCnt); });
}
