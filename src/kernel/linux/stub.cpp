// Placeholder until the Linux layer lands: every query fails.
#include "kernel/kernel.h"

#include <cerrno>

// A namespace-scope const has internal linkage in C++ unless an earlier declaration says extern,
// so other files can link to it only through one.
const mach_port_t mach_task_self_ = 0x103;

kern_return_t task_for_pid(mach_port_name_t, int, mach_port_name_t *) { return KERN_FAILURE; }
// On this failure neither array nor either count is written, so a caller has nothing to read or
// release.
kern_return_t mach_port_names(ipc_space_t, mach_port_name_array_t *, mach_msg_type_number_t *,
                              mach_port_type_array_t *, mach_msg_type_number_t *) {
    return KERN_FAILURE;
}
kern_return_t mach_port_get_refs(ipc_space_t, mach_port_name_t, mach_port_right_t,
                                 mach_port_urefs_t *) {
    return KERN_FAILURE;
}
kern_return_t mach_port_get_attributes(ipc_space_t, mach_port_name_t, mach_port_flavor_t,
                                       mach_port_info_t, mach_msg_type_number_t *) {
    return KERN_FAILURE;
}
kern_return_t mach_port_get_set_status(ipc_space_t, mach_port_name_t, mach_port_name_array_t *,
                                       mach_msg_type_number_t *) {
    return KERN_FAILURE;
}
// No call here hands out a name, so whatever comes in is answered as invalid.
kern_return_t mach_port_deallocate(ipc_space_t, mach_port_name_t) { return KERN_INVALID_NAME; }
kern_return_t vm_deallocate(vm_map_t, vm_address_t, vm_size_t) { return KERN_INVALID_ADDRESS; }
int sysctl(int *, unsigned int, void *, size_t *, void *, size_t) {
    // Callers learn the reason from errno, as the -1 alone carries none.
    errno = EINVAL;
    return -1;
}
