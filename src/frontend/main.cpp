#include "frontend/every_process.h"
#include "frontend/json_targets.h"
#include "frontend/metrics_run.h"
#include "frontend/options.h"
#include "frontend/output_check.h"
#include "frontend/usage.h"
#include "proclookup/proclookup.h"
#include "report/report.h"
#include "support/assertion.h"
#include "support/program_name.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The table of pid, with each row's endpoints when -e took a scan.
kern_return_t ReportOn(pid_t pid, bool verbose, mach_port_t endpointScan) {
    if (endpointScan == MACH_PORT_NULL) {
        return PrintProcessPortSpace(pid, verbose);
    }
    bool attached = false;
    return PrintPortSpaceTable(pid, verbose, endpointScan, &attached);
}

// A copy installed setuid or setgid must not read for its caller what the
// caller may not read: the real user and group become the effective ones
// (saved ones too) before anything is read. False when that fails.
bool DropInstalledPrivilege() {
    gid_t realGroup = getgid();
    uid_t realUser = getuid();
    if (getegid() != realGroup && (setregid(realGroup, realGroup) != 0 || getegid() != realGroup)) {
        return false;
    }
    return geteuid() == realUser || (setreuid(realUser, realUser) == 0 && geteuid() == realUser);
}

} // namespace

int main(int argc, char *argv[]) {
    bool verbose = false;
    bool json = false;
    bool everyProcess = false;
    bool endpoints = false;
    bool metrics = false;
    // The endpoint scan of -e, taken once for every target of the run.
    mach_port_t endpointScan = MACH_PORT_NULL;
    int ch;
    int argIndex;
    pid_t pid = 0;
    // Every path sets it; the initial value only spares readers (and the
    // analyzer) from proving that the target loop runs at least once.
    kern_return_t err = KERN_SUCCESS;

    // A report at the descriptor cap is over a megabyte: written in 64 KiB
    // pieces, not stdio's default 4 KiB. A terminal still gets each line as
    // it is printed, in step with the diagnostics on stderr.
    static char outputBuffer[64 * 1024];
    setvbuf(stdout, outputBuffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof outputBuffer);

    // An empty argument vector keeps the default name and reports on itself.
    if (argc > 0 && argv[0] != nullptr) {
        const char *lastSlash = strrchr(argv[0], '/');
        gProgramName = lastSlash != nullptr ? lastSlash + 1 : argv[0];
        while ((ch = getopt(argc, argv, PORTSPACE_OPTIONS)) != -1) {
            if (ch == 'w') {
                verbose = true;
            } else if (ch == 'j') {
                json = true;
            } else if (ch == 'a') {
                everyProcess = true;
            } else if (ch == 'e') {
                endpoints = true;
            } else if (ch == 'm') {
                metrics = true;
            } else {
                PrintUsage();
                exit(1);
            }
        }
    }

    if (!DropInstalledPrivilege()) {
        fprintf(stderr, "%s: Could not give up the privilege of a setuid or setgid copy.\n",
                gProgramName);
        exit(1);
    }

    bool noTargets = argc <= 0 || argv[optind] == nullptr;
    if (everyProcess && !noTargets) {
        // -a names every process itself; the line after the usage says so.
        PrintUsage();
        fprintf(stderr, "%s: -a takes no pid or name: it reports on every process\n", gProgramName);
        exit(1);
    }
    if (metrics && json) {
        // One document or the other.
        PrintUsage();
        exit(1);
    }

    // Every target of the run shares what is read for many processes at
    // once; without it (no memory) each reads for itself.
    mach_port_t sharedReads = MACH_PORT_NULL;
    bool shared = OpenSharedReads(&sharedReads) == KERN_SUCCESS;
    // -a alone reads every process; with -e the scan does, once.
    if (shared && everyProcess && !endpoints && !metrics) {
        (void)SharedReadsCoverEveryProcess(sharedReads);
    }

    // -m takes a scan of its own.
    if (endpoints && !metrics) {
        err = OpenEndpointScan(&endpointScan);
        if (err == KERN_RESOURCE_SHORTAGE) {
            fprintf(stderr, "%s: Out of memory or file descriptors scanning the endpoints.\n",
                    gProgramName);
        } else if (err != KERN_SUCCESS) {
            fprintf(stderr, "%s: Could not scan the endpoints (%#08x).\n", gProgramName,
                    static_cast<unsigned int>(err));
        }
    }
    // No report without the scan that -e asked for.
    if (metrics) {
        err = ReportMetrics(everyProcess, argc, argv, optind);
    } else if (err == KERN_SUCCESS && everyProcess) {
        err = ReportEveryProcess(verbose, json, endpointScan);
    } else if (err == KERN_SUCCESS && json) {
        err = ReportTargetsAsJson(argc, argv, optind, endpointScan);
    } else if (err == KERN_SUCCESS && noTargets) {
        err = ReportOn(getpid(), verbose, endpointScan);
    } else if (err == KERN_SUCCESS) {
        for (argIndex = optind; argIndex < argc; argIndex++) {
            if (argIndex > optind) {
                printf("\n");
            }
            if (argv[argIndex][0] == '\0') {
                err = EINVAL;
            } else {
                err = FindProcessByName(argv[argIndex], &pid);
            }
            if (err == 0) {
                printf("Mach ports for '%s' (%lld):\n", argv[argIndex],
                       static_cast<long long>(pid));
                printf("\n");
                err = ReportOn(pid, verbose, endpointScan);
            }
            if (err != 0) {
                break;
            }
        }
    }

    if (endpointScan != MACH_PORT_NULL) {
        kern_return_t junk = CloseEndpointScan(endpointScan);
        PS_ASSERT(junk == KERN_SUCCESS);
    }
    if (shared) {
        kern_return_t junk = CloseSharedReads(sharedReads);
        PS_ASSERT(junk == KERN_SUCCESS);
    }
    if (err != 0) {
        fprintf(stderr, "%s: Failed with error %d.\n", gProgramName, err);
    }
    int writeFailed = CheckStandardOutput();
    return (err != 0 || writeFailed != 0) ? 1 : 0;
}
