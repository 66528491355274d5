#include "frontend/every_process.h"
#include "frontend/json_targets.h"
#include "frontend/options.h"
#include "frontend/output_check.h"
#include "frontend/program_name.h"
#include "frontend/usage.h"
#include "proclookup/proclookup.h"
#include "report/report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char *argv[]) {
    bool verbose = false;
    bool json = false;
    bool everyProcess = false;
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
            } else {
                PrintUsage();
                exit(1);
            }
        }
    }

    if (everyProcess && argv[optind] != nullptr) {
        // -a names every process itself.
        PrintUsage();
        exit(1);
    }

    if (everyProcess) {
        err = ReportEveryProcess(verbose, json);
    } else if (json) {
        err = ReportTargetsAsJson(argc, argv, optind);
    } else if (argc <= 0 || argv[optind] == nullptr) {
        err = PrintProcessPortSpace(getpid(), verbose);
    } else {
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
                err = PrintProcessPortSpace(pid, verbose);
            }
            if (err != 0) {
                break;
            }
        }
    }

    if (err != 0) {
        fprintf(stderr, "%s: Failed with error %d.\n", gProgramName, err);
    }
    int writeFailed = CheckStandardOutput();
    return (err != 0 || writeFailed != 0) ? 1 : 0;
}
