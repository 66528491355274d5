// Compile-check stand-in for Darwin's <sys/types.h>: the few system types the
// tool names, with Darwin's definitions.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int pid_t;
typedef unsigned int uid_t;
typedef unsigned int u_int;
typedef long ssize_t;
typedef long long off_t;
