// Compile-check stand-in for Darwin's <mach/port.h>: port names, rights and
// type bits, and the receive-status record, as the public Mach interface
// documents them.
#pragma once

#include <mach/boolean.h>
#include <mach/message.h>
#include <mach/vm_types.h>

// Port names, rights, type masks and counts are all plain aliases of the 32-bit natural_t, so the
// compiler accepts one in place of another without a warning.
typedef natural_t mach_port_name_t;
typedef mach_port_name_t *mach_port_name_array_t;
// In user space a port is known by its name.
typedef mach_port_name_t mach_port_t;
typedef mach_port_t *mach_port_array_t;

#define MACH_PORT_NULL ((mach_port_t)0)
// The cast turns ~0 into 0xFFFFFFFF. Neither this value nor MACH_PORT_NULL names a usable right,
// so a validity check has to exclude both.
#define MACH_PORT_DEAD ((mach_port_name_t)~0)

typedef natural_t mach_port_right_t;
#define MACH_PORT_RIGHT_SEND ((mach_port_right_t)0)
#define MACH_PORT_RIGHT_RECEIVE ((mach_port_right_t)1)
#define MACH_PORT_RIGHT_SEND_ONCE ((mach_port_right_t)2)
#define MACH_PORT_RIGHT_PORT_SET ((mach_port_right_t)3)
#define MACH_PORT_RIGHT_DEAD_NAME ((mach_port_right_t)4)
// One past the last right, for use as a bound: rights run from 0 to 4.
#define MACH_PORT_RIGHT_NUMBER ((mach_port_right_t)5)

typedef natural_t mach_port_type_t;
typedef mach_port_type_t *mach_port_type_array_t;
// Right n is bit n + 16 of a type; the dead-name request is bit 31.
#define MACH_PORT_TYPE(right)                                                                      \
    ((mach_port_type_t)(((mach_port_type_t)1) << ((right) + ((mach_port_right_t)16))))
#define MACH_PORT_TYPE_NONE ((mach_port_type_t)0)
// Single bits that can be combined, so test them with &, not ==. Send is 1 << 16 = 0x10000 and
// dead name is 1 << 20 = 0x100000.
#define MACH_PORT_TYPE_SEND MACH_PORT_TYPE(MACH_PORT_RIGHT_SEND)
#define MACH_PORT_TYPE_RECEIVE MACH_PORT_TYPE(MACH_PORT_RIGHT_RECEIVE)
#define MACH_PORT_TYPE_SEND_ONCE MACH_PORT_TYPE(MACH_PORT_RIGHT_SEND_ONCE)
#define MACH_PORT_TYPE_PORT_SET MACH_PORT_TYPE(MACH_PORT_RIGHT_PORT_SET)
#define MACH_PORT_TYPE_DEAD_NAME MACH_PORT_TYPE(MACH_PORT_RIGHT_DEAD_NAME)
#define MACH_PORT_TYPE_DNREQUEST ((mach_port_type_t)0x80000000u)

typedef natural_t mach_port_urefs_t;
typedef natural_t mach_port_seqno_t;
typedef natural_t mach_port_mscount_t;
typedef natural_t mach_port_msgcount_t;
typedef natural_t mach_port_rights_t;

typedef int mach_port_flavor_t;
// Untyped view of a record: the caller casts its struct pointer to this, and the flavor says which
// struct is meant.
typedef integer_t *mach_port_info_t;
#define MACH_PORT_RECEIVE_STATUS 2

struct mach_port_status {
    mach_port_name_t mps_pset;
    mach_port_seqno_t mps_seqno;
    mach_port_mscount_t mps_mscount;
    mach_port_msgcount_t mps_qlimit;
    mach_port_msgcount_t mps_msgcount;
    mach_port_rights_t mps_sorights;
    boolean_t mps_srights;
    boolean_t mps_pdrequest;
    boolean_t mps_nsrequest;
    natural_t mps_flags;
};
typedef struct mach_port_status mach_port_status_t;

// The size is counted in 32-bit units, not bytes: ten 4-byte fields give 40 / 4 = 10.
#define MACH_PORT_RECEIVE_STATUS_COUNT                                                             \
    ((mach_msg_type_number_t)(sizeof(mach_port_status_t) / sizeof(natural_t)))
