// Compile-check stand-in for Darwin's <mach_debug/ipc_info.h>: the records
// that mach_port_space_info fills in, with the system's field names.
#pragma once

#include <mach/mach_types.h>
#include <mach/vm_types.h>

typedef struct ipc_info_space {
    natural_t iis_genno_mask;
    natural_t iis_table_size;
    natural_t iis_table_next;
    natural_t iis_tree_size;
    natural_t iis_tree_small;
    natural_t iis_tree_hash;
} ipc_info_space_t;

// One entry of a name space. iin_type holds MACH_PORT_TYPE bits, so one entry can carry several
// rights at once.
typedef struct ipc_info_name {
    mach_port_name_t iin_name;
    integer_t iin_collision;
    mach_port_type_t iin_type;
    mach_port_urefs_t iin_urefs;
    natural_t iin_object;
    natural_t iin_next;
    natural_t iin_hash;
} ipc_info_name_t;
// The call allocates this array in the caller's address space; release it with vm_deallocate,
// passing the entry count times sizeof(ipc_info_name_t) as the size.
typedef ipc_info_name_t *ipc_info_name_array_t;

typedef struct ipc_info_tree_name {
    ipc_info_name_t iitn_name;
    mach_port_name_t iitn_lchild;
    mach_port_name_t iitn_rchild;
} ipc_info_tree_name_t;
typedef ipc_info_tree_name_t *ipc_info_tree_name_array_t;
