// The run of -m: every process (-a) or the targets, read into the report's
// groups, then written as one exposition on standard output.
#pragma once

// Reads every process when everyProcess is set, else the targets
// argv[firstTarget] to argv[argc - 1] (the tool's own process when there
// are none), and writes the exposition. Targets are looked up as for the
// table and the run stops at the first that fails; the exposition of what
// was read is written all the same. With -a a process that cannot be
// attached or listed is counted as unreadable and the run goes on. Returns
// 0 or the error number of the scan, the snapshot, the first failing
// target, or KERN_RESOURCE_SHORTAGE when memory ran out.
int ReportMetrics(bool everyProcess, int argc, char *argv[], int firstTarget);
