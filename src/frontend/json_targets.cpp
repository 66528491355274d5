/*
 * Writes the JSON array to standard output piece by piece while the targets are read. Each target
 * is looked up first, then its entry is written in one go from brace to brace. The report puts its
 * rows on the same stream between the pid and the error, so the order of the writes is the order
 * of the document. The error comes last because it is known only after the rows.
 */
#include "frontend/json_targets.h"

#include "proclookup/proclookup.h"
#include "report/json_text.h"
#include "report/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int WriteJsonEntry(const char *target, const char *command, pid_t pid, int lookupErr,
                   mach_port_t endpointScan, bool *attached) {
    int err = lookupErr;
    char text[48];
    char *at;

    *attached = false;
    fputs("{\"target\":", stdout);
    if (target != nullptr) {
        WriteJsonString(stdout, target, strlen(target));
    } else {
        fputs("null", stdout);
    }
    if (command != nullptr) {
        size_t length = 0;
        // The bound comes first, so a name filling all MAXCOMLEN bytes is not read past its end.
        while (length < MAXCOMLEN && command[length] != '\0') {
            length++;
        }
        fputs(",\"command\":", stdout);
        WriteJsonString(stdout, command, length);
    }
    if (err != 0) {
        fputs(",\"pid\":null,\"rows\":null", stdout);
    } else {
        at = AppendSigned(AppendText(text, ",\"pid\":"), pid);
        at = AppendText(at, ",\"rows\":");
        // At most 7 + 11 + 8 = 26 bytes.
        fwrite(text, 1, static_cast<size_t>(at - text), stdout);
        err = WritePortSpaceJson(pid, endpointScan, attached);
    }
    at = AppendSigned(AppendText(text, ",\"error\":"), err);
    *at++ = '}';
    fwrite(text, 1, static_cast<size_t>(at - text), stdout);
    return err;
}

int ReportTargetsAsJson(int argc, char *argv[], int firstTarget, mach_port_t endpointScan) {
    int err = 0;
    bool attached = false;

    fputs("[\n", stdout);
    if (firstTarget >= argc) {
        err = WriteJsonEntry(nullptr, nullptr, getpid(), 0, endpointScan, &attached);
    }
    for (int argIndex = firstTarget; argIndex < argc; argIndex++) {
        pid_t pid = 0;
        if (argIndex > firstTarget) {
            fputs(",\n", stdout);
        }
        if (argv[argIndex][0] == '\0') {
            err = EINVAL;
        } else {
            err = FindProcessByName(argv[argIndex], &pid);
        }
        // Called even after a failed lookup, so the target that ends the run still has its entry.
        err = WriteJsonEntry(argv[argIndex], nullptr, pid, err, endpointScan, &attached);
        if (err != 0) {
            break;
        }
    }
    fputs("\n]\n", stdout);
    return err;
}
