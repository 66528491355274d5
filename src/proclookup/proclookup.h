// Resolving a command-line target to a process ID through the kernel's
// process table.
#pragma once

#include "kernel/kernel.h"

#include <cstddef>

// Takes a snapshot of the process table into a malloc'ed array that the
// caller frees. *procList must be null on entry; it is null again on failure.
int GetBSDProcessList(kinfo_proc **procList, size_t *procCount);

// Resolves processName (a command name, part of one, or a decimal process
// ID) to *pid. Returns 0, EINVAL, or the error number of the snapshot.
int FindProcessByName(const char *processName, pid_t *pid);
