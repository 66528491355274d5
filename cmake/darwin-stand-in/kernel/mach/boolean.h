// Compile-check stand-in for Darwin's <mach/boolean.h>. User space on x86_64
// has an unsigned boolean_t, arm64 a signed one; each target gets its own so
// that a conversion that fits only one of them shows up.
#pragma once

#if defined(__x86_64__)
typedef unsigned int boolean_t;
#else
typedef int boolean_t;
#endif

#define TRUE 1
#define FALSE 0
