#pragma once

// getopt's header; it also tells which C library this is.
#include <unistd.h>

// glibc's getopt reorders arguments unless the option string starts with '+';
// the tool wants the POSIX rule: options end at the first target.
#if defined(__GLIBC__)
#define PORTSPACE_OPTIONS "+wjaem"
#else
#define PORTSPACE_OPTIONS "wjaem"
#endif
