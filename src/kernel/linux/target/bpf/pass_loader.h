// Loading the BPF program of the kernel pass, once per run, and running it
// over one process. Two builds: with libbpf (pass_loader_libbpf.cpp) and
// without (pass_loader_none.cpp, which never loads).
#pragma once

#include <linux/types.h>

#include "kernel/linux/target/bpf/file_record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace linuxkernel {

// A share in the program: loads it unless it is loaded (a load that failed
// is not tried again in this run); true when it is loaded, and the caller
// then owes one ReleaseKernelPass. Quiet: a failure only means the /proc
// reader.
bool AcquireKernelPass();

// Gives back a share; the last one unloads the program and closes its
// descriptors.
void ReleaseKernelPass();

// True while the program is loaded.
bool KernelPassLoaded();

// True where the running kernel is the one the build made the program's
// type information for: its load then takes about half as long.
bool KernelPassBuiltForThisKernel();

// The records of pid's descriptors (pid in this process's PID namespace),
// in the order the kernel walked them; pid 0 walks every task of that
// namespace once (a thread that shares its leader's table is not walked
// again). A record's path (pathLength > 0) is in *paths from (*pathAt)[i],
// without its NUL. Returns 0 or an errno value.
int RunKernelPass(int pid, std::vector<portspace_file_record> *records, std::string *paths,
                  std::vector<uint32_t> *pathAt);

} // namespace linuxkernel
