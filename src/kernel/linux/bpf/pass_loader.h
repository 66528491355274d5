// Loading the BPF program of the kernel pass, once per run, and running it
// over one process. Two builds: with libbpf (pass_loader_libbpf.cpp) and
// without (pass_loader_none.cpp, which never loads).
#pragma once

#include <linux/types.h>

#include "kernel/linux/bpf/file_record.h"

#include <vector>

namespace linuxkernel {

// Loads the program unless it is loaded or a load failed before in this run;
// true while it is loaded. Quiet: a failure only means the /proc reader.
bool LoadKernelPass();

// True when the program is loaded.
bool KernelPassLoaded();

// The records of pid's descriptors (pid in this process's PID namespace),
// in the order the kernel walked them. Returns 0 or an errno value.
int RunKernelPass(int pid, std::vector<portspace_file_record> *records);

} // namespace linuxkernel
