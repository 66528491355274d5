/*
 * Turns a command line into options, announces the running process, and reads the clock that
 * deadlines are set against. A caller parses first, forks if it must, and then calls StartHelper
 * in the process to be found, since the pid and the parent-death signal belong to that process
 * alone.
 */
#include "helper_common.h"
#include "stdout_null.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

bool ParseHelperOptions(int argc, char *argv[], HelperOptions *options) {
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) {
            fprintf(stderr, "%s: option %s needs a value\n", argv[0], argv[i]);
            return false;
        }
        const char *value = argv[i + 1];
        if (strcmp(argv[i], "--name") == 0) {
            options->name = value;
        } else if (strcmp(argv[i], "--exit-after-us") == 0) {
            options->exitAfterMicros = strtol(value, nullptr, 10);
        } else if (strcmp(argv[i], "--lifetime-ms") == 0) {
            options->lifetimeMillis = strtol(value, nullptr, 10);
        } else if (strcmp(argv[i], "--kids") == 0) {
            options->kidName = value;
        } else if (strcmp(argv[i], "--count") == 0) {
            options->count = static_cast<int>(strtol(value, nullptr, 10));
        } else {
            fprintf(stderr,
                    "usage: %s [--name COMM] [--exit-after-us N] [--lifetime-ms N] [--count N] "
                    "[--kids COMM]\n",
                    argv[0]);
            return false;
        }
    }
    // churn takes a random number modulo count, so zero must not pass; text without a number
    // parses as 0 and is refused here.
    return options->count > 0;
}

int StartHelper(const HelperOptions &options) {
    if (options.name != nullptr && prctl(PR_SET_NAME, options.name) != 0) {
        return errno;
    }
    // A test that dies must not leave a helper running.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        return errno;
    }
    // Comes after the naming, so whoever reads the pid finds the name set, and is flushed before
    // stdout is redirected.
    if (printf("%d\n", static_cast<int>(getpid())) < 0 || fflush(stdout) != 0) {
        return EIO;
    }
    return RedirectStdoutToNull();
}

int64_t NowMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 2 s and 3500 ns give 2000003; the rest below a microsecond is dropped.
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
