// Times commands side by side: every round runs each command once (in an
// order that rotates from round to round), so that each command's ratio to
// the first one is taken within the same moment of a noisy, shared machine.
// Peak memory comes from wait4()'s ru_maxrss; this runner stays tiny because
// a child's peak can never read lower than the runner's own resident size.
//
//   measure ROUNDS WARMUPS LABEL [NAME=VALUE...] CMD [ARG...] [:: LABEL ...]...
//
// NAME=VALUE words before a command are set in its environment alone, as
// env(1) would, without the exec of env that the time would include.
//
// Prints one line per command: label, median seconds, median ratio to the
// first command, peak KiB, failed runs (non-zero exit), tab-separated.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kMaxCommands = 16;
constexpr int kMaxRounds = 101;

struct Command {
    const char *label;
    char **argv;
    double seconds[kMaxRounds];
    double ratios[kMaxRounds];
    long peakKiB;
    int failures;
};

double Now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs argv with all standard streams on /dev/null; returns false if it could
// not run or exited other than with status 0.
bool RunOnce(char **argv, int devNull, double *seconds, long *maxRssKiB) {
    double start = Now();
    pid_t child = fork();
    if (child < 0) {
        perror("measure: fork");
        exit(1);
    }
    if (child == 0) {
        for (; argv[0] != nullptr && strchr(argv[0], '=') != nullptr && argv[0][0] != '='; argv++) {
            putenv(argv[0]);
        }
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) {
        perror("measure: wait4");
        exit(1);
    }
    *seconds = Now() - start;
    *maxRssKiB = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(double *values, int count) {
    std::sort(values, values + count);
    return count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int ParseCommands(int argc, char *argv[], Command *commands) {
    int count = 0;
    int i = 3;
    while (i < argc) {
        if (count == kMaxCommands || i + 1 >= argc) {
            fprintf(stderr, "measure: too many commands or a label without a command\n");
            exit(2);
        }
        commands[count].label = argv[i];
        commands[count].argv = &argv[i + 1];
        int end = i + 1;
        while (end < argc && strcmp(argv[end], "::") != 0) {
            end++;
        }
        if (end < argc) {
            argv[end] = nullptr;
        }
        count++;
        i = end + 1;
    }
    return count;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc < 5) {
        fprintf(stderr, "usage: measure ROUNDS WARMUPS LABEL [NAME=VALUE...] CMD [ARG...] "
                        "[:: LABEL ...]...\n");
        return 2;
    }
    int rounds = std::clamp(atoi(argv[1]), 1, kMaxRounds);
    int warmups = std::max(atoi(argv[2]), 0);
    // Static: a few kilobytes of samples per command, zeroed.
    static Command commands[kMaxCommands];
    int count = ParseCommands(argc, argv, commands);
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) {
        perror("measure: /dev/null");
        return 1;
    }

    double seconds;
    long maxRss;
    for (int w = 0; w < warmups; w++) {
        for (int c = 0; c < count; c++) {
            RunOnce(commands[c].argv, devNull, &seconds, &maxRss);
        }
    }
    for (int r = 0; r < rounds; r++) {
        for (int k = 0; k < count; k++) {
            Command &command = commands[(k + r) % count];
            if (!RunOnce(command.argv, devNull, &command.seconds[r], &maxRss)) {
                command.failures++;
            }
            command.peakKiB = std::max(command.peakKiB, maxRss);
        }
        for (int c = 0; c < count; c++) {
            commands[c].ratios[r] = commands[c].seconds[r] / commands[0].seconds[r];
        }
    }
    for (int c = 0; c < count; c++) {
        Command &command = commands[c];
        double medianSeconds = Median(command.seconds, rounds);
        double medianRatio = Median(command.ratios, rounds);
        printf("%s\t%.6f\t%.3f\t%ld\t%d\n", command.label, medianSeconds, medianRatio,
               command.peakKiB, command.failures);
    }
    return 0;
}
