// A scripted kernel behind src/kernel/kernel.h, linked into tests in place of
// the Linux layer. A test describes a port space and a process table, with any
// call made to fail, and afterwards reads what was asked and what is still
// held, so that it can check the report released everything it was given.
#pragma once

#include "kernel/kernel.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace testkernel {

struct Port {
    mach_port_name_t name = 0;
    mach_port_type_t type = 0;
    mach_port_urefs_t refs[MACH_PORT_RIGHT_NUMBER] = {1, 1, 1, 1, 1};
    kern_return_t refsResult[MACH_PORT_RIGHT_NUMBER] = {};
    // mach_port_get_attributes
    kern_return_t statusResult = KERN_SUCCESS;
    mach_port_status_t status{};
    mach_msg_type_number_t statusCountOut = MACH_PORT_RECEIVE_STATUS_COUNT;
    // GetPortStatusUnknown: the PORT_STATUS_UNKNOWN_* bits it answers, or
    // its failure
    natural_t unknownFields = 0;
    kern_return_t unknownResult = KERN_SUCCESS;
    // mach_port_get_set_status
    kern_return_t membersResult = KERN_SUCCESS;
    std::vector<mach_port_name_t> members;
};

// A task of the process table as mach_port_space_info shows it, for the
// endpoint scan.
struct SpaceName {
    mach_port_name_t name = 0;
    mach_port_type_t type = 0;
    natural_t object = 0;      // iin_object: equal for names of the same port
    natural_t kobjectType = 0; // what mach_port_kobject answers; 0 for none
};

struct Task {
    pid_t pid = 0;
    kern_return_t taskForPidResult = KERN_SUCCESS;
    kern_return_t spaceInfoResult = KERN_SUCCESS;
    // The task the report attaches to: its right is the one that
    // mach_port_names and the other report calls answer for.
    bool reportTask = false;
    std::vector<SpaceName> names;
};

struct Script {
    kern_return_t taskForPidResult = KERN_SUCCESS;
    kern_return_t namesResult = KERN_SUCCESS;
    std::vector<Port> ports;
    // Extra entries in the types array, for a count mismatch.
    int typesCountDelta = 0;
    // Release calls answer this instead of KERN_SUCCESS (after recording).
    kern_return_t releaseResult = KERN_SUCCESS;

    // Process table behind sysctl.
    std::vector<kinfo_proc> processes;
    int probeErrno = 0;       // the size probe fails with this
    int fetchErrno = 0;       // the fetch fails with this (after the growth)
    int fetchesThatGrow = 0;  // this many fetches fail with ENOMEM first
    size_t trailingBytes = 0; // bytes of a partial record behind the table

    // Tasks by pid, for task_for_pid and mach_port_space_info; a pid not
    // among them gets the report's task right as before.
    std::vector<Task> tasks;
};

struct Ledger {
    std::vector<std::string> calls;           // one entry per call, in order
    std::map<vm_address_t, vm_size_t> arrays; // handed out, not yet released
    std::vector<mach_port_t> rights;          // handed out, not yet released
    int badReleases = 0;                      // releases that did not match
    int sysctlCalls = 0;
};

// Installs a script for the lifetime of the object; one at a time.
class ScopedKernel {
  public:
    explicit ScopedKernel(Script script);
    ~ScopedKernel();
    ScopedKernel(const ScopedKernel &) = delete;
    ScopedKernel &operator=(const ScopedKernel &) = delete;

    const Ledger &ledger() const;
    // True when every array and right handed out came back, each with its size.
    bool allReleased() const;
};

// A process table record.
kinfo_proc Process(pid_t pid, const char *command);

} // namespace testkernel
