// The platform boundary: everything the report and the process lookup use of
// the kernel. mach.h holds the system's calls under their own names and
// signatures, endpoints.h the tool's own endpoint question of -e.
#pragma once

#include "kernel/endpoints.h"
#include "kernel/mach.h"
