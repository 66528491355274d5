/*
 * Fetches the whole process table with a size probe, an allocation and a fetch, repeated until the
 * fetch fits or another error ends the loop. Success hands the buffer to the caller; failure frees
 * it.
 */
#include "proclookup/proclookup.h"
#include "support/assertion.h"

#include <cerrno>
#include <cstdlib>

int GetBSDProcessList(kinfo_proc **procList, size_t *procCount) {
    int err;
    kinfo_proc *result;
    bool done;
    static const int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
    size_t length = 0;

    PS_ASSERT(procList != NULL);
    PS_ASSERT(*procList == NULL);
    PS_ASSERT(procCount != NULL);

    *procCount = 0;
    result = nullptr;
    done = false;
    do {
        PS_ASSERT(result == NULL);

        // Probe the size, then fetch; a table that grew in between makes the
        // fetch fail with ENOMEM and the next attempt probes again.
        length = 0;
        err = sysctl(const_cast<int *>(name), 3, nullptr, &length, nullptr, 0);
        if (err == -1) {
            err = errno;
        }
        if (err == 0) {
            // A failed allocation also sets ENOMEM, but outside the fetch branch, so it ends the
            // loop instead of retrying.
            result = static_cast<kinfo_proc *>(malloc(length));
            if (result == nullptr) {
                err = ENOMEM;
            }
        }
        if (err == 0) {
            err = sysctl(const_cast<int *>(name), 3, result, &length, nullptr, 0);
            if (err == -1) {
                err = errno;
            }
            if (err == 0) {
                done = true;
            } else if (err == ENOMEM) {
                PS_ASSERT(result != NULL);
                free(result);
                result = nullptr;
                // Clearing err keeps the loop going, and the null result meets the assertion at
                // its top.
                err = 0;
            }
        }
    } while (err == 0 && !done);

    if (err != 0 && result != nullptr) {
        free(result);
        result = nullptr;
    }
    *procList = result;
    // The fetch rewrote length with the bytes it stored, so the count is right even if the table
    // shrank after the probe.
    if (err == 0) {
        *procCount = length / sizeof(kinfo_proc);
    }
    PS_ASSERT((err == 0) == (*procList != NULL));
    return err;
}
