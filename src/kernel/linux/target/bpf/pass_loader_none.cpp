// The build without the kernel pass (libbpf, bpftool, clang or the kernel's
// type information missing, or PORTSPACE_BPF off): it never loads, and every
// listing is /proc's.
#include "kernel/linux/target/bpf/pass_loader.h"

#include <cerrno>

namespace linuxkernel {

bool AcquireKernelPass() {
    return false;
}

void ReleaseKernelPass() {}

bool KernelPassLoaded() {
    return false;
}

bool KernelPassBuiltForThisKernel() {
    return false;
}

int RunKernelPass(int, std::vector<portspace_file_record> *records, std::string *paths,
                  std::vector<uint32_t> *pathAt) {
    records->clear();
    paths->clear();
    pathAt->clear();
    return ENOSYS;
}

} // namespace linuxkernel
