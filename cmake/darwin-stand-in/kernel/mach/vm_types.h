// Compile-check stand-in for Darwin's machine-dependent Mach integer types,
// with the widths both 64-bit Darwin targets give them: natural_t and
// integer_t are 32 bits, addresses and sizes are pointer-sized.
#pragma once

#include <stdint.h>

#if !defined(__LP64__) || !(defined(__arm64__) || defined(__x86_64__))
#error "the Darwin stand-in covers the arm64 and x86_64 targets only"
#endif

typedef unsigned int natural_t;
typedef int integer_t;

typedef uintptr_t vm_offset_t;
typedef uintptr_t vm_size_t;
typedef vm_offset_t vm_address_t;
typedef uint64_t mach_vm_address_t;
