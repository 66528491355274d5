// Arrays handed to the caller, to be released with vm_deallocate and the size
// they were handed out with.
#pragma once

#include "kernel/kernel.h"

#include <cstddef>

namespace linuxkernel {

// A new array of bytes bytes (never null, even for none), recorded; nullptr
// when memory is short.
void *HandOutArray(size_t bytes);

// KERN_SUCCESS and the array freed when address and size match one handed
// out; KERN_INVALID_ADDRESS otherwise, and nothing is freed.
kern_return_t ReleaseArray(vm_address_t address, vm_size_t size);

// How many arrays are handed out and not yet released.
size_t OutstandingArrays();

} // namespace linuxkernel
