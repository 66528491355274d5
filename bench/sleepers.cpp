// Fills the process table for the lookup benchmark: forks COUNT children that
// sleep, prints "ready COUNT", and on end of file on stdin or SIGTERM ends
// and reaps every one of them.
//
//   sleepers [-n NAME] COUNT
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t gStopRequested = 0;

void RequestStop(int) {
    gStopRequested = 1;
}

void EndChildren(const pid_t *children, long count) {
    for (long i = 0; i < count; i++) {
        kill(children[i], SIGKILL);
    }
    for (long i = 0; i < count; i++) {
        while (waitpid(children[i], nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace

int main(int argc, char *argv[]) {
    const char *childName = "psb-sleeper";
    int argIndex = 1;
    if (argc > 3 && strcmp(argv[1], "-n") == 0) {
        childName = argv[2];
        argIndex = 3;
    }
    if (argc != argIndex + 1) {
        fprintf(stderr, "usage: sleepers [-n NAME] COUNT\n");
        return 2;
    }
    long count = atol(argv[argIndex]);
    if (count < 0) {
        count = 0;
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    struct sigaction action = {};
    action.sa_handler = RequestStop;
    sigaction(SIGTERM, &action, nullptr);

    pid_t *children = static_cast<pid_t *>(calloc(static_cast<size_t>(count) + 1, sizeof(pid_t)));
    if (children == nullptr) {
        perror("sleepers: calloc");
        return 1;
    }
    pid_t parent = getpid();
    long started = 0;
    for (; started < count && gStopRequested == 0; started++) {
        pid_t child = fork();
        if (child < 0) {
            perror("sleepers: fork");
            EndChildren(children, started);
            free(children);
            return 1;
        }
        if (child == 0) {
            // Dies with the parent, even if the parent is killed outright.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(0);
            }
            prctl(PR_SET_NAME, childName);
            signal(SIGTERM, SIG_DFL);
            for (;;) {
                pause();
            }
        }
        children[started] = child;
    }

    printf("ready %ld\n", started);
    fflush(stdout);
    char buffer[64];
    while (gStopRequested == 0) {
        ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR)) {
            break;
        }
    }
    EndChildren(children, started);
    free(children);
    return 0;
}
