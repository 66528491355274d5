// The Mach calls and the BSD process table that the report and the process
// lookup use, under the platform's own names and signatures. On Darwin the
// system headers provide it all; elsewhere this header declares it, and a
// kernel layer (src/kernel/linux/, or the tests' scripted kernel) defines it.
#pragma once

#if defined(__APPLE__)

// mach_port_*, vm_deallocate, mach_task_self(), the port types and constants.
#include <mach/mach.h>
// ipc_info_name_t and the other records of mach_port_space_info.
#include <mach_debug/ipc_info.h>
// task_for_pid.
#include <mach/mach_traps.h>
// sysctl, kinfo_proc and the CTL_KERN/KERN_PROC names.
#include <sys/sysctl.h>
// pid_t.
#include <sys/types.h>

#else

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

typedef int kern_return_t;
typedef int integer_t;
typedef uint32_t natural_t;
typedef int boolean_t;

typedef natural_t mach_port_name_t;
typedef mach_port_name_t mach_port_t;
typedef mach_port_name_t *mach_port_name_array_t;
typedef natural_t mach_port_right_t;
typedef natural_t mach_port_type_t;
typedef mach_port_type_t *mach_port_type_array_t;
typedef natural_t mach_port_urefs_t;
typedef natural_t mach_port_seqno_t;
typedef natural_t mach_port_mscount_t;
typedef natural_t mach_port_msgcount_t;
typedef natural_t mach_port_rights_t;
typedef natural_t mach_msg_type_number_t;
typedef int mach_port_flavor_t;
typedef integer_t *mach_port_info_t;

typedef mach_port_t task_t;
typedef mach_port_t ipc_space_t;
typedef mach_port_t vm_map_t;
typedef uintptr_t vm_address_t;
typedef uintptr_t vm_size_t;

#define KERN_SUCCESS 0
#define KERN_INVALID_ADDRESS 1
#define KERN_INVALID_ARGUMENT 4
#define KERN_FAILURE 5
#define KERN_RESOURCE_SHORTAGE 6
#define KERN_INVALID_NAME 15
#define KERN_INVALID_TASK 16
#define KERN_INVALID_RIGHT 17
#define KERN_INVALID_VALUE 18

#define MACH_PORT_NULL ((mach_port_t)0)

#define MACH_PORT_RIGHT_SEND ((mach_port_right_t)0)
#define MACH_PORT_RIGHT_RECEIVE ((mach_port_right_t)1)
#define MACH_PORT_RIGHT_SEND_ONCE ((mach_port_right_t)2)
#define MACH_PORT_RIGHT_PORT_SET ((mach_port_right_t)3)
#define MACH_PORT_RIGHT_DEAD_NAME ((mach_port_right_t)4)
#define MACH_PORT_RIGHT_NUMBER ((mach_port_right_t)5)

#define MACH_PORT_TYPE(right)                                                                      \
    ((mach_port_type_t)(((mach_port_type_t)1) << ((right) + ((mach_port_right_t)16))))
#define MACH_PORT_TYPE_NONE ((mach_port_type_t)0)
#define MACH_PORT_TYPE_SEND MACH_PORT_TYPE(MACH_PORT_RIGHT_SEND)
#define MACH_PORT_TYPE_RECEIVE MACH_PORT_TYPE(MACH_PORT_RIGHT_RECEIVE)
#define MACH_PORT_TYPE_SEND_ONCE MACH_PORT_TYPE(MACH_PORT_RIGHT_SEND_ONCE)
#define MACH_PORT_TYPE_PORT_SET MACH_PORT_TYPE(MACH_PORT_RIGHT_PORT_SET)
#define MACH_PORT_TYPE_DEAD_NAME MACH_PORT_TYPE(MACH_PORT_RIGHT_DEAD_NAME)
#define MACH_PORT_TYPE_DNREQUEST ((mach_port_type_t)0x80000000u)

#define MACH_PORT_RECEIVE_STATUS 2

struct mach_port_status {
    mach_port_name_t mps_pset;         // containing port set
    mach_port_seqno_t mps_seqno;       // sequence number
    mach_port_mscount_t mps_mscount;   // make-send count
    mach_port_msgcount_t mps_qlimit;   // queue limit
    mach_port_msgcount_t mps_msgcount; // number in the queue
    mach_port_rights_t mps_sorights;   // how many send-once rights
    boolean_t mps_srights;             // do send rights exist?
    boolean_t mps_pdrequest;           // port-deleted requested?
    boolean_t mps_nsrequest;           // no-senders requested?
    natural_t mps_flags;               // port flags
};
typedef struct mach_port_status mach_port_status_t;

#define MACH_PORT_RECEIVE_STATUS_COUNT                                                             \
    ((mach_msg_type_number_t)(sizeof(mach_port_status_t) / sizeof(natural_t)))

// The caller's own task; a constant name that the kernel layer recognises.
extern const mach_port_t mach_task_self_;
#define mach_task_self() mach_task_self_

kern_return_t task_for_pid(mach_port_name_t target_tport, int pid, mach_port_name_t *t);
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

// BSD process table.
#define CTL_KERN 1
#define KERN_PROC 14
#define KERN_PROC_ALL 0
#define MAXCOMLEN 16

struct extern_proc {
    pid_t p_pid;
    char p_comm[MAXCOMLEN + 1];
};

struct kinfo_proc {
    struct extern_proc kp_proc;
};

int sysctl(int *name, unsigned int namelen, void *oldp, size_t *oldlenp, void *newp, size_t newlen);

// A task's whole name space in one call, and a port's kernel object type:
// what the Darwin endpoint scan (src/kernel/darwin/) asks; the scripted test
// kernel answers them elsewhere.
typedef mach_port_t ipc_space_read_t;
typedef uint64_t mach_vm_address_t;

typedef struct ipc_info_space {
    natural_t iis_genno_mask;
    natural_t iis_table_size;
    natural_t iis_table_next;
    natural_t iis_tree_size;
    natural_t iis_tree_small;
    natural_t iis_tree_hash;
} ipc_info_space_t;

typedef struct ipc_info_name {
    mach_port_name_t iin_name; // the name in the task
    integer_t iin_collision;
    mach_port_type_t iin_type;
    mach_port_urefs_t iin_urefs;
    natural_t iin_object; // the port, the same in every task that names it
    natural_t iin_next;
    natural_t iin_hash;
} ipc_info_name_t;
typedef ipc_info_name_t *ipc_info_name_array_t;

typedef struct ipc_info_tree_name {
    ipc_info_name_t iitn_name;
    mach_port_name_t iitn_lchild;
    mach_port_name_t iitn_rchild;
} ipc_info_tree_name_t;
typedef ipc_info_tree_name_t *ipc_info_tree_name_array_t;

kern_return_t mach_port_space_info(ipc_space_read_t space, ipc_info_space_t *space_info,
                                   ipc_info_name_array_t *table_info,
                                   mach_msg_type_number_t *table_infoCnt,
                                   ipc_info_tree_name_array_t *tree_info,
                                   mach_msg_type_number_t *tree_infoCnt);
kern_return_t mach_port_kobject(ipc_space_read_t task, mach_port_name_t name,
                                natural_t *object_type, mach_vm_address_t *object_addr);

// Memory that the caller of the endpoint query releases with vm_deallocate.
#define VM_FLAGS_ANYWHERE 0x0001
kern_return_t vm_allocate(vm_map_t target_task, vm_address_t *address, vm_size_t size, int flags);

#endif
