#include "frontend/output_check.h"

#include "support/program_name.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int CheckStandardOutput() {
    // A report that did not reach its reader is a failure, not a success.
    errno = 0;
    int flushFailed = fflush(stdout);
    int savedErrno = errno;
    if (flushFailed == 0 && ferror(stdout) == 0) {
        return 0;
    }
    if (savedErrno != 0) {
        fprintf(stderr, "%s: write error: %s\n", gProgramName, strerror(savedErrno));
    } else {
        fprintf(stderr, "%s: write error\n", gProgramName);
    }
    return 1;
}
