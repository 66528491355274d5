// Shared reads on Darwin: every figure of a row comes from the Mach calls of
// that row, and nothing is read for many targets at once, so there is
// nothing to hold.
#include "kernel/kernel.h"

kern_return_t OpenSharedReads(mach_port_t *reads) {
    if (reads == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    *reads = MACH_PORT_NULL;
    return KERN_SUCCESS;
}

kern_return_t CloseSharedReads(mach_port_t reads) {
    return reads == MACH_PORT_NULL ? KERN_SUCCESS : KERN_INVALID_NAME;
}

kern_return_t SharedReadsCoverEveryProcess(mach_port_t reads) {
    return reads == MACH_PORT_NULL ? KERN_SUCCESS : KERN_INVALID_NAME;
}
