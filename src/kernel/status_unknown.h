// Receive-status fields without a number: the tool's own question beside the
// system's mach_port_get_attributes.
#pragma once

#include "kernel/mach.h"

// Receive-status fields without a number, for -w and -j. Not a call of the
// system but the tool's own question beside mach_port_get_attributes, whose
// answer it leaves as the kernel gave it: on Darwin every field is the
// kernel's (src/kernel/darwin/), on Linux the descriptor's kind tells which
// of them no kernel view gives (src/kernel/linux/), in the tests the
// scripted kernel answers.
#define PORT_STATUS_UNKNOWN_SEQNO ((natural_t)1 << 0)
#define PORT_STATUS_UNKNOWN_MSCOUNT ((natural_t)1 << 1)
#define PORT_STATUS_UNKNOWN_QLIMIT ((natural_t)1 << 2)
#define PORT_STATUS_UNKNOWN_MSGCOUNT ((natural_t)1 << 3)
#define PORT_STATUS_UNKNOWN_SORIGHTS ((natural_t)1 << 4)
#define PORT_STATUS_UNKNOWN_PSET ((natural_t)1 << 5)

// Asked right after mach_port_get_attributes(task, name,
// MACH_PORT_RECEIVE_STATUS, ...) succeeded: *unknown is an OR of the
// PORT_STATUS_UNKNOWN_* bits of that answer's fields that the kernel gave no
// number for (their values in the record mean nothing), 0 when it gave
// every one. KERN_INVALID_NAME when the task's last receive status answered
// was not name's.
kern_return_t GetPortStatusUnknown(mach_port_t task, mach_port_name_t name, natural_t *unknown);
