/*
 * Resolves a target against one process-table snapshot in three steps: an exact command name, then
 * a unique substring, then a decimal number. Each step runs only if the earlier ones matched
 * nothing, so digits found inside a command name win over the process ID. The number is not looked
 * up in the snapshot.
 */
#include "proclookup/proclookup.h"
#include "support/assertion.h"
#include "support/program_name.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int FindProcessByName(const char *processName, pid_t *pid) {
    int err;
    int foundCount = 0;
    kinfo_proc *processList = nullptr;
    size_t processCount = 0;
    char *firstInvalid = nullptr;

    PS_ASSERT(processName != NULL);
    PS_ASSERT(processName[0] != 0);
    PS_ASSERT(pid != NULL);

    err = GetBSDProcessList(&processList, &processCount);
    if (err == 0) {
        for (size_t processIndex = 0; processIndex < processCount; processIndex++) {
            if (strcmp(processList[processIndex].kp_proc.p_comm, processName) == 0) {
                *pid = processList[processIndex].kp_proc.p_pid;
                foundCount = 1;
                break;
            }
        }
        // Counts every match instead of stopping at the first: with sshd and bash running, "sh"
        // gives 2 and EINVAL, unless the exact pass found sh.
        if (foundCount == 0) {
            for (size_t processIndex = 0; processIndex < processCount; processIndex++) {
                if (strstr(processList[processIndex].kp_proc.p_comm, processName) != nullptr) {
                    *pid = processList[processIndex].kp_proc.p_pid;
                    foundCount += 1;
                }
            }
        }
        if (foundCount > 1) {
            fprintf(stderr, "%s: '%s' does not denote a unique process.\n", gProgramName,
                    processName);
            err = EINVAL;
        }
        if (err == 0 && foundCount == 0) {
            // A long holds more than a pid_t: a number out of either range
            // would wrap onto another process, so it is no number at all.
            errno = 0;
            long number = strtol(processName, &firstInvalid, 10);
            *pid = static_cast<pid_t>(number);
            // "12x" stops at the x; with a 32-bit pid_t and 64-bit long, 4294967297 casts to 1 and
            // differs.
            if (*firstInvalid != '\0' || errno == ERANGE || *pid != number) {
                err = EINVAL;
            }
        }
    }
    free(processList);
    return err;
}
