// Fills the process table for the lookup benchmark: forks COUNT children that
// sleep, prints "ready COUNT", and on end of file on stdin or SIGTERM ends
// and reaps every one of them. With -s each child holds a unix socket pair
// of its own, with a byte unread, and nothing else, for the benchmarks of
// every process; with -p PAIRS it holds PAIRS such pairs.
//
//   sleepers [-n NAME] [-s | -p PAIRS] COUNT
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/socket.h>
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
    long pairs = 0;
    if (argc > argIndex + 2 && strcmp(argv[argIndex], "-n") == 0) {
        childName = argv[argIndex + 1];
        argIndex += 2;
    }
    if (argc > argIndex + 1 && strcmp(argv[argIndex], "-s") == 0) {
        pairs = 1;
        argIndex++;
    } else if (argc > argIndex + 2 && strcmp(argv[argIndex], "-p") == 0) {
        pairs = atol(argv[argIndex + 1]);
        argIndex += 2;
    }
    if (argc != argIndex + 1 || pairs < 0) {
        fprintf(stderr, "usage: sleepers [-n NAME] [-s | -p PAIRS] COUNT\n");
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
            // With -s or -p nothing but the pairs: the standard streams that
            // every child shares would make each row of -e list every child.
            if (pairs > 0 && close_range(0, ~0U, 0) != 0) {
                _exit(1);
            }
            for (long i = 0; i < pairs; i++) {
                int pair[2];
                if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || write(pair[0], "x", 1) != 1) {
                    _exit(1);
                }
            }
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
