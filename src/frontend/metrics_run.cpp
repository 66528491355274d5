#include "frontend/metrics_run.h"

#include "proclookup/proclookup.h"
#include "report/metrics.h"
#include "support/assertion.h"
#include "support/program_name.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

double SecondsSince(const timespec &start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// A process refused, or gone before or during its listing, is counted as
// unreadable and the run goes on: on a busy host processes end all the
// time, and a timer's run should not fail for it. Running out of memory
// ends the run.
int ReadEveryProcess(mach_port_t endpointScan, MetricsReport *report) {
    kinfo_proc *processList = nullptr;
    size_t processCount = 0;
    int err = GetBSDProcessList(&processList, &processCount);
    for (size_t index = 0; err == 0 && index < processCount; index++) {
        bool attached = false;
        const extern_proc &process = processList[index].kp_proc;
        int reportErr =
            CollectProcessMetrics(endpointScan, process.p_pid, process.p_comm, report, &attached);
        if (reportErr == KERN_RESOURCE_SHORTAGE) {
            err = reportErr;
        }
    }
    free(processList);
    return err;
}

// The command name of pid in a snapshot of the process table; an empty name
// when it is not there (gone since its lookup).
void CommandOf(pid_t pid, char (*command)[MAXCOMLEN + 1]) {
    kinfo_proc *processList = nullptr;
    size_t processCount = 0;
    (*command)[0] = '\0';
    if (GetBSDProcessList(&processList, &processCount) != 0) {
        return;
    }
    for (size_t index = 0; index < processCount; index++) {
        if (processList[index].kp_proc.p_pid == pid) {
            for (size_t i = 0; i < MAXCOMLEN; i++) {
                (*command)[i] = processList[index].kp_proc.p_comm[i];
            }
            (*command)[MAXCOMLEN] = '\0';
            break;
        }
    }
    free(processList);
}

int ReadTarget(mach_port_t endpointScan, pid_t pid, MetricsReport *report) {
    char command[MAXCOMLEN + 1];
    bool attached = false;
    CommandOf(pid, &command);
    return CollectProcessMetrics(endpointScan, pid, command, report, &attached);
}

int ReadTargets(mach_port_t endpointScan, int argc, char *argv[], int firstTarget,
                MetricsReport *report) {
    if (firstTarget >= argc) {
        return ReadTarget(endpointScan, getpid(), report);
    }
    for (int argIndex = firstTarget; argIndex < argc; argIndex++) {
        pid_t pid = 0;
        int err = argv[argIndex][0] == '\0' ? EINVAL : FindProcessByName(argv[argIndex], &pid);
        if (err == 0) {
            err = ReadTarget(endpointScan, pid, report);
        }
        if (err != 0) {
            return err;
        }
    }
    return 0;
}

} // namespace

int ReportMetrics(bool everyProcess, int argc, char *argv[], int firstTarget) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    // Each name's kind comes from its endpoints, as -e finds them.
    mach_port_t endpointScan = MACH_PORT_NULL;
    kern_return_t err = OpenEndpointScan(&endpointScan);
    if (err != KERN_SUCCESS) {
        fprintf(stderr, "%s: Could not scan the endpoints (%#08x).\n", gProgramName,
                static_cast<unsigned int>(err));
        return err;
    }
    MetricsReport report{};
    if (everyProcess) {
        err = ReadEveryProcess(endpointScan, &report);
    } else {
        err = ReadTargets(endpointScan, argc, argv, firstTarget, &report);
    }
    kern_return_t junk = CloseEndpointScan(endpointScan);
    PS_ASSERT(junk == KERN_SUCCESS);
    WriteMetrics(stdout, &report, SecondsSince(start));
    ReleaseMetrics(&report);
    return err;
}
