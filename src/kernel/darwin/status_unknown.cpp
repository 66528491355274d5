// Which receive-status fields lack a number, on Darwin: none. The kernel
// fills every field of mach_port_get_attributes's record itself.
#include "kernel/kernel.h"

kern_return_t GetPortStatusUnknown(mach_port_t task, mach_port_name_t name, natural_t *unknown) {
    (void)task;
    (void)name;
    if (unknown == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    *unknown = 0;
    return KERN_SUCCESS;
}
