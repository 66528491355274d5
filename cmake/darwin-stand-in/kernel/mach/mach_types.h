// Compile-check stand-in for Darwin's <mach/mach_types.h>: the kernel object
// types, each a port in user space.
#pragma once

#include <mach/kern_return.h>
#include <mach/port.h>

typedef mach_port_t task_t;
typedef mach_port_t ipc_space_t;
typedef mach_port_t ipc_space_read_t;
typedef mach_port_t vm_map_t;
