// Compile-check stand-in for Darwin's <mach/mach.h>: the caller's own task
// and the port-space and memory calls that the report makes, with the
// system's signatures. Nothing else of the Mach interface is declared, so a
// call the real system does not offer cannot compile.
#pragma once

#include <mach/mach_types.h>
#include <mach_debug/ipc_info.h>

#if defined(__cplusplus)
extern "C" {
#endif

// A variable of the system library, set up at process start.
extern mach_port_t mach_task_self_;
#define mach_task_self() mach_task_self_

kern_return_t mach_port_names(ipc_space_t task, mach_port_name_array_t *names,
                              mach_msg_type_number_t *namesCnt, mach_port_type_array_t *types,
                              mach_msg_type_number_t *typesCnt);
kern_return_t mach_port_get_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_urefs_t *refs);
kern_return_t mach_port_get_attributes(ipc_space_t task, mach_port_name_t name,
                                       mach_port_flavor_t flavor, mach_port_info_t port_info_out,
                                       mach_msg_type_number_t *port_info_outCnt);
kern_return_t mach_port_get_set_status(ipc_space_t task, mach_port_name_t name,
                                       mach_port_name_array_t *members,
                                       mach_msg_type_number_t *membersCnt);
kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name);
kern_return_t vm_deallocate(vm_map_t target_task, vm_address_t address, vm_size_t size);

// The endpoint scan of -e: a task's whole name space, a port's kernel object
// type, and memory handed to the caller.
kern_return_t mach_port_space_info(ipc_space_read_t space, ipc_info_space_t *space_info,
                                   ipc_info_name_array_t *table_info,
                                   mach_msg_type_number_t *table_infoCnt,
                                   ipc_info_tree_name_array_t *tree_info,
                                   mach_msg_type_number_t *tree_infoCnt);
kern_return_t mach_port_kobject(ipc_space_read_t task, mach_port_name_t name,
                                natural_t *object_type, mach_vm_address_t *object_addr);
#define VM_FLAGS_ANYWHERE 0x0001
kern_return_t vm_allocate(vm_map_t target_task, vm_address_t *address, vm_size_t size, int flags);

#if defined(__cplusplus)
}
#endif
