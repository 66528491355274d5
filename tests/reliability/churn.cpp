// churn: changes its descriptor table as fast as it can, so that a report on
// it sees descriptors close, and other objects take their numbers, between
// the list and the queries. It keeps pipes, socket pairs, eventfds, timerfds,
// epoll sets whose members come and go, and a regular file, in slots from 10
// on, and replaces a slot in place with dup2.
//
//   churn [--name COMM] [--count SLOTS] [--exit-after-us N] [--lifetime-ms N]
//
// Prints its pid once its first descriptors are in place. With
// --exit-after-us the churning process is a child that exits (descriptors
// open, the only process of its name to the end) after that long and that
// its parent reaps at once, so that /proc loses it while a report may still
// be reading it.
#include "helper_common.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFirstSlot = 10;

struct Slots {
    int count;
    std::vector<bool> isEpoll;
    uint32_t random = 0x9e3779b9u;

    int Pick() { return kFirstSlot + static_cast<int>(NextRandom(&random) % count); }

    // Puts fd at slot (replacing what was there) and closes the original.
    void Place(int fd, int slot, bool epoll) {
        if (fd < 0) {
            return;
        }
        if (fd != slot) {
            dup2(fd, slot);
            close(fd);
        }
        isEpoll[slot - kFirstSlot] = epoll;
    }

    void Close(int slot) {
        close(slot);
        isEpoll[slot - kFirstSlot] = false;
    }
};

void ChurnOnce(Slots *slots) {
    int pair[2];
    switch (NextRandom(&slots->random) % 9) {
    case 0:
        if (pipe(pair) == 0) {
            slots->Place(pair[0], slots->Pick(), false);
            slots->Place(pair[1], slots->Pick(), false);
        }
        break;
    case 1:
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
            slots->Place(pair[0], slots->Pick(), false);
            slots->Place(pair[1], slots->Pick(), false);
        }
        break;
    case 2:
        slots->Place(eventfd(NextRandom(&slots->random) % 5, 0), slots->Pick(), false);
        break;
    case 3:
        slots->Place(timerfd_create(CLOCK_MONOTONIC, 0), slots->Pick(), false);
        break;
    case 4:
        slots->Place(epoll_create1(0), slots->Pick(), true);
        break;
    case 5:
    case 6: {
        // Members come and go: add or remove some slot in some epoll set.
        int set = slots->Pick();
        if (slots->isEpoll[set - kFirstSlot]) {
            epoll_event event{};
            event.events = EPOLLIN;
            int op = (NextRandom(&slots->random) & 1) != 0 ? EPOLL_CTL_ADD : EPOLL_CTL_DEL;
            epoll_ctl(set, op, slots->Pick(), &event);
        }
        break;
    }
    case 7:
        slots->Place(open("/dev/null", O_RDONLY), slots->Pick(), false);
        break;
    default:
        slots->Close(slots->Pick());
        break;
    }
}

} // namespace

int main(int argc, char *argv[]) {
    HelperOptions options;
    if (!ParseHelperOptions(argc, argv, &options)) {
        return 2;
    }
    if (options.exitAfterMicros >= 0) {
        pid_t child = fork();
        if (child < 0) {
            perror("churn: fork");
            return 1;
        }
        if (child > 0) {
            close(STDOUT_FILENO); // the child announces itself
            int status = 0;
            return waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                            : 1;
        }
    }
    Slots slots{options.count, std::vector<bool>(static_cast<size_t>(options.count)), 0x9e3779b9u};
    slots.random ^= static_cast<uint32_t>(getpid());
    for (int i = 0; i < options.count * 4; i++) {
        ChurnOnce(&slots);
    }
    if (int err = StartHelper(options); err != 0) {
        fprintf(stderr, "churn: cannot start: error %d\n", err);
        return 1;
    }
    int64_t start = NowMicros();
    int64_t end = start + options.lifetimeMillis * 1000;
    if (options.exitAfterMicros >= 0) {
        end = start + options.exitAfterMicros;
    }
    for (;;) {
        for (int i = 0; i < 256; i++) {
            ChurnOnce(&slots);
        }
        if (NowMicros() >= end) {
            // Not exit(): in the sanitizer build the leak check at exit
            // clones a process (its tracer) that bears this command name
            // until the check ends, and a lookup by name could find that
            // one instead, by a lower pid once pids wrap.
            _exit(0);
        }
    }
}
