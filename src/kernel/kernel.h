// The platform boundary: everything the report and the process lookup use of
// the kernel. mach.h holds the system's calls under their own names and
// signatures; endpoints.h, shared_reads.h and status_unknown.h the tool's own
// questions (-e's endpoints, reads shared by a run's targets, status cells
// without a number).
#pragma once

#include "kernel/endpoints.h"
#include "kernel/mach.h"
#include "kernel/shared_reads.h"
#include "kernel/status_unknown.h"
