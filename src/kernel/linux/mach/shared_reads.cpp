// OpenSharedReads: while a run holds it, the socket sources of each network
// namespace are read once and serve every target.
#include "kernel/kernel.h"
#include "kernel/linux/proc/net_dumps.h"

#include <memory>
#include <new>

namespace linuxkernel {
namespace {

// Apart from task rights (0x...07), the own task (0x103) and scans (0x...03).
constexpr mach_port_name_t kSharedReadsName = 0x100b;

std::unique_ptr<NetDumpSet> &Active() {
    static std::unique_ptr<NetDumpSet> active;
    return active;
}

} // namespace

NetDumpSet *SharedNetDumps() {
    return Active().get();
}

} // namespace linuxkernel

kern_return_t OpenSharedReads(mach_port_t *reads) {
    if (reads == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    auto &active = linuxkernel::Active();
    if (active != nullptr) {
        return KERN_FAILURE; // one run at a time
    }
    active.reset(new (std::nothrow) linuxkernel::NetDumpSet);
    if (active == nullptr) {
        return KERN_RESOURCE_SHORTAGE;
    }
    *reads = linuxkernel::kSharedReadsName;
    return KERN_SUCCESS;
}

kern_return_t CloseSharedReads(mach_port_t reads) {
    auto &active = linuxkernel::Active();
    if (reads != linuxkernel::kSharedReadsName || active == nullptr) {
        return KERN_INVALID_NAME;
    }
    active.reset();
    return KERN_SUCCESS;
}
