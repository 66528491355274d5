// Compile-check stand-in for Darwin's <mach/mach_traps.h>: of its traps only
// task_for_pid, which <mach/mach.h> does not declare.
#pragma once

#include <mach/mach_types.h>

#if defined(__cplusplus)
extern "C" {
#endif

kern_return_t task_for_pid(mach_port_name_t target_tport, int pid, mach_port_name_t *t);

#if defined(__cplusplus)
}
#endif
