// The BSD process table from /proc: one record per numbered entry, kernel
// threads included. Both functions take the /proc directory as a descriptor so
// that they can be run on any tree laid out like it.
#pragma once

#include "kernel/kernel.h"

#include <cstddef>

namespace linuxkernel {

// Counts the numbered entries of procRootFd. Returns 0 or an errno value.
int CountProcesses(int procRootFd, size_t *count);

// At least the number of numbered entries of procRootFd, without listing it
// where the directory's link count tells. Returns 0 or an errno value.
int ProcessCountBound(int procRootFd, size_t *bound);

// Fills records with pid and command name of every process, in the directory's
// order, skipping those whose comm can no longer be read (they exited).
// Returns 0, ENOMEM when more than capacity records are needed, EMFILE or
// ENFILE when the tool ran out of descriptors for a comm, or another errno
// value of reading the directory.
int ReadProcessTable(int procRootFd, kinfo_proc *records, size_t capacity, size_t *filled);

} // namespace linuxkernel
