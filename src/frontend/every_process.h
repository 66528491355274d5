// -a: a report on every process of the process table.
#pragma once

#include "kernel/kernel.h"

// Reports on every process in process-ID order, each as if named by its
// number, as tables (verbose: wide) or as one JSON document, with each row's
// endpoints from endpointScan unless it is MACH_PORT_NULL. A process that
// cannot be attached (refused, or gone) or that exits while it is read is
// reported as failed and the run goes on; it does not count against the
// result. Returns 0, the error number of the process table, or that of the
// last process whose report failed otherwise (KERN_RESOURCE_SHORTAGE when
// the tool ran short of memory or descriptors, attached or not).
int ReportEveryProcess(bool verbose, bool json, mach_port_t endpointScan);
