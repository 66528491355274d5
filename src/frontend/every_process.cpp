#include "frontend/every_process.h"

#include "frontend/json_targets.h"
#include "proclookup/proclookup.h"
#include "report/report.h"
#include "support/program_name.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Heap sort of the records by process ID: the process table comes in the
// kernel's order (newest first on Darwin), and the tool has no sort of its
// system library to lean on. Pointers are sorted, not the records.
void SiftDown(const kinfo_proc **order, size_t start, size_t count) {
    size_t parent = start;
    for (;;) {
        size_t child = 2 * parent + 1;
        if (child >= count) {
            return;
        }
        if (child + 1 < count && order[child + 1]->kp_proc.p_pid > order[child]->kp_proc.p_pid) {
            child++;
        }
        if (order[parent]->kp_proc.p_pid >= order[child]->kp_proc.p_pid) {
            return;
        }
        const kinfo_proc *held = order[parent];
        order[parent] = order[child];
        order[child] = held;
        parent = child;
    }
}

void SortByProcessId(const kinfo_proc **order, size_t count) {
    for (size_t start = count / 2; start > 0; start--) {
        SiftDown(order, start - 1, count);
    }
    for (size_t end = count; end > 1; end--) {
        const kinfo_proc *largest = order[0];
        order[0] = order[end - 1];
        order[end - 1] = largest;
        SiftDown(order, 0, end - 1);
    }
}

// True when pid no longer exists: a process that exited while it was read
// holds nothing, and its end is not a failure of the run.
bool Vanished(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

int ReportEveryProcess(bool verbose, bool json, mach_port_t endpointScan) {
    kinfo_proc *processList = nullptr;
    size_t processCount = 0;
    const kinfo_proc **order = nullptr;
    int failure = 0;

    int err = GetBSDProcessList(&processList, &processCount);
    if (err == ENOMEM || err == EMFILE || err == ENFILE) {
        fprintf(stderr, "%s: Out of memory or file descriptors reading the process table.\n",
                gProgramName);
    }
    if (err == 0) {
        order = static_cast<const kinfo_proc **>(
            malloc((processCount != 0 ? processCount : 1) * sizeof(*order)));
        if (order == nullptr) {
            fprintf(stderr, "%s: Out of memory or file descriptors reading the process table.\n",
                    gProgramName);
            err = ENOMEM;
            processCount = 0;
        }
    }
    for (size_t index = 0; err == 0 && index < processCount; index++) {
        order[index] = &processList[index];
    }
    if (err == 0) {
        SortByProcessId(order, processCount);
    }
    if (json) {
        fputs("[\n", stdout);
    }
    for (size_t index = 0; err == 0 && index < processCount; index++) {
        char target[24];
        pid_t pid = order[index]->kp_proc.p_pid;
        bool attached = false;
        int reportErr;
        snprintf(target, sizeof target, "%lld", static_cast<long long>(pid));
        if (json) {
            if (index != 0) {
                fputs(",\n", stdout);
            }
            reportErr = WriteJsonEntry(target, order[index]->kp_proc.p_comm, pid, 0, endpointScan,
                                       &attached);
        } else {
            if (index != 0) {
                printf("\n");
            }
            printf("Mach ports for '%s' (%lld):\n", target, static_cast<long long>(pid));
            printf("\n");
            reportErr = PrintPortSpaceTable(pid, verbose, endpointScan, &attached);
        }
        // Running short is the tool's own failure, whether or not the attach
        // got through; a refused or vanished process is not.
        if (reportErr == KERN_RESOURCE_SHORTAGE || (reportErr != 0 && attached && !Vanished(pid))) {
            failure = reportErr;
        }
    }
    if (json) {
        fputs(err == 0 && processCount != 0 ? "\n]\n" : "]\n", stdout);
    }
    free(order);
    free(processList);
    return err != 0 ? err : failure;
}
