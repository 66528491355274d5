/*
 * Prints a failed check's place and condition to stderr, then aborts.
 */
#include "support/assertion.h"

#include <cstdio>
#include <cstdlib>

void ReportFailedAssertion(const char *file, unsigned int line, const char *condition) {
    fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, condition);
    fflush(stderr);
    abort();
}
