// spawner: starts short-lived children and reaps them as fast as it can, so
// that the process table changes under every lookup: it grows between the
// size probe and the fetch, and loses entries while it is being read.
//
//   spawner [--name COMM] [--kids KIDS] [--count ALIVE] [--lifetime-ms N]
//
// The children carry the command name KIDS and live up to 8 ms each; at most
// ALIVE of them run at once. Prints its pid once it runs.
#include "helper_common.h"

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[]) {
    HelperOptions options;
    if (!ParseHelperOptions(argc, argv, &options)) {
        return 2;
    }
    const char *kidName = options.kidName;
    if (int err = StartHelper(options); err != 0) {
        fprintf(stderr, "spawner: cannot start: error %d\n", err);
        return 1;
    }
    uint32_t random = 0x2545f491u ^ static_cast<uint32_t>(getpid());
    int64_t end = NowMicros() + options.lifetimeMillis * 1000;
    int alive = 0;
    while (NowMicros() < end) {
        while (waitpid(-1, nullptr, alive >= options.count ? 0 : WNOHANG) > 0) {
            alive--;
        }
        pid_t child = fork();
        if (child == 0) {
            if (kidName != nullptr) {
                prctl(PR_SET_NAME, kidName);
            }
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            usleep(NextRandom(&random) % 8000);
            _exit(0);
        }
        if (child > 0) {
            alive++;
        }
        NextRandom(&random);
    }
    while (wait(nullptr) > 0) {
    }
    return 0;
}
