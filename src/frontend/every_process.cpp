#include "frontend/every_process.h"

#include "frontend/json_targets.h"
#include "proclookup/proclookup.h"
#include "report/json_text.h"
#include "report/report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Heap sort: the process table comes in the kernel's order (newest first on
// Darwin), and the tool has no sort of its system library to lean on.
void SiftDown(pid_t *pids, size_t start, size_t count) {
    size_t parent = start;
    for (;;) {
        size_t child = 2 * parent + 1;
        if (child >= count) {
            return;
        }
        if (child + 1 < count && pids[child + 1] > pids[child]) {
            child++;
        }
        if (pids[parent] >= pids[child]) {
            return;
        }
        pid_t held = pids[parent];
        pids[parent] = pids[child];
        pids[child] = held;
        parent = child;
    }
}

void SortProcessIds(pid_t *pids, size_t count) {
    for (size_t start = count / 2; start > 0; start--) {
        SiftDown(pids, start - 1, count);
    }
    for (size_t end = count; end > 1; end--) {
        pid_t largest = pids[0];
        pids[0] = pids[end - 1];
        pids[end - 1] = largest;
        SiftDown(pids, 0, end - 1);
    }
}

// The process IDs of a fresh snapshot, sorted, in a malloc'ed array.
int GetProcessIds(pid_t **pids, size_t *count) {
    kinfo_proc *processList = nullptr;
    size_t processCount = 0;
    int err = GetBSDProcessList(&processList, &processCount);
    if (err == 0) {
        *pids =
            static_cast<pid_t *>(malloc((processCount != 0 ? processCount : 1) * sizeof(pid_t)));
        if (*pids == nullptr) {
            err = ENOMEM;
        }
    }
    if (err == 0) {
        for (size_t processIndex = 0; processIndex < processCount; processIndex++) {
            (*pids)[processIndex] = processList[processIndex].kp_proc.p_pid;
        }
        *count = processCount;
        SortProcessIds(*pids, processCount);
    }
    free(processList);
    return err;
}

} // namespace

int ReportEveryProcess(bool verbose, bool json, mach_port_t endpointScan) {
    pid_t *pids = nullptr;
    size_t count = 0;
    int failure = 0;

    int err = GetProcessIds(&pids, &count);
    if (json) {
        fputs("[\n", stdout);
    }
    for (size_t index = 0; err == 0 && index < count; index++) {
        char target[24];
        pid_t pid = pids[index];
        bool attached = false;
        int reportErr;
        snprintf(target, sizeof target, "%lld", static_cast<long long>(pid));
        if (json) {
            if (index != 0) {
                fputs(",\n", stdout);
            }
            reportErr = WriteJsonEntry(target, pid, 0, endpointScan, &attached);
        } else {
            if (index != 0) {
                printf("\n");
            }
            printf("Mach ports for '%s' (%lld):\n", target, static_cast<long long>(pid));
            printf("\n");
            reportErr = PrintPortSpaceTable(pid, verbose, endpointScan, &attached);
        }
        if (reportErr != 0 && attached) {
            failure = reportErr;
        }
    }
    if (json) {
        fputs(count != 0 ? "\n]\n" : "]\n", stdout);
    }
    free(pids);
    return err != 0 ? err : failure;
}
