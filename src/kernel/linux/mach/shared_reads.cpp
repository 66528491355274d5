// OpenSharedReads: while a run holds it, the socket sources of each network
// namespace are read once and serve every target; a run over every process
// may also take one kernel pass over all of them.
#include "kernel/kernel.h"
#include "kernel/linux/proc/dir_entries.h"
#include "kernel/linux/proc/net_dumps.h"
#include "kernel/linux/target/file_pass.h"

#include <fcntl.h>
#include <unistd.h>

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

// The pass over every process of a run that reports on every process.
struct EveryProcessPass {
    bool tried = false;
    bool walked = false;
    PassHold hold;
    MachinePass machine;
};

std::unique_ptr<EveryProcessPass> &ActivePass() {
    static std::unique_ptr<EveryProcessPass> pass;
    return pass;
}

// The processes /proc lists now; 0 when it cannot be read.
size_t CountProcesses() {
    int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) {
        return 0;
    }
    size_t count = 0;
    ForEachNumberedEntry(procFd, [&count](uint32_t) {
        count++;
        return true;
    });
    close(procFd);
    return count;
}

} // namespace

NetDumpSet *SharedNetDumps() {
    return Active().get();
}

const MachinePass *SharedMachinePass() {
    EveryProcessPass *pass = ActivePass().get();
    if (pass == nullptr) {
        return nullptr;
    }
    if (!pass->tried) {
        // Once, whatever comes of it: a pass that failed or did not pay is
        // not tried again for the next report.
        pass->tried = true;
        pass->walked =
            MachinePassPays(&pass->hold, CountProcesses()) && RunMachinePass(&pass->machine);
    }
    return pass->walked ? &pass->machine : nullptr;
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
    linuxkernel::ActivePass().reset();
    return KERN_SUCCESS;
}

kern_return_t SharedReadsCoverEveryProcess(mach_port_t reads) {
    if (reads != linuxkernel::kSharedReadsName || linuxkernel::Active() == nullptr) {
        return KERN_INVALID_NAME;
    }
    auto &pass = linuxkernel::ActivePass();
    if (pass == nullptr) {
        pass.reset(new (std::nothrow) linuxkernel::EveryProcessPass);
    }
    return pass != nullptr ? KERN_SUCCESS : KERN_RESOURCE_SHORTAGE;
}
