// The caller's own task, for platforms where kernel.h declares it. Darwin's
// system library defines mach_task_self_ itself, as a variable, so there the
// scripted kernel compares against the system's value and this file is left
// out of the build.
#include "kernel/kernel.h"

const mach_port_t mach_task_self_ = 0x103;
