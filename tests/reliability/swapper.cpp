// A target that gives descriptor 10 to a message queue, a FIFO and a
// pseudo-terminal multiplexer in turn, as fast as it can, and counts every
// open of the FIFO and the multiplexer made by anyone but itself (inotify
// IN_OPEN), and the terminals that were made. The multiplexer is of a devpts
// instance of its own (root, in a mount namespace of its own), so no other
// process on the machine opens it; without root it is left out.
//   swapper --name COMM --dir DIR
// Prints its pid and "ready" (or "ready without ptmx"), swaps until its
// standard input ends, then prints "fifo-opens N ptmx-opens N ptys N".
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Fail(const char *what) {
    fprintf(stderr, "swapper: %s: %s\n", what, strerror(errno));
    return 1;
}

// A private devpts instance at dir/pts, and its multiplexer opened; -1 when
// that cannot be made here.
int OpenOwnPtmx(const std::string &dir) {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return -1;
    }
    std::string pts = dir + "/pts";
    if (mkdir(pts.c_str(), 0755) != 0 ||
        mount("devpts", pts.c_str(), "devpts", 0, "newinstance,ptmxmode=0666") != 0) {
        return -1;
    }
    return open((pts + "/ptmx").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// Terminals of the instance besides the multiplexer.
int CountPtys(const std::string &dir) {
    DIR *listing = opendir((dir + "/pts").c_str());
    if (listing == nullptr) {
        return -1;
    }
    int count = 0;
    while (dirent *entry = readdir(listing)) {
        count += entry->d_name[0] >= '0' && entry->d_name[0] <= '9' ? 1 : 0;
    }
    closedir(listing);
    return count;
}

// Adds the opens reported on each watch to its count.
void CountOpens(int inotifyFd, int fifoWatch, int *fifoOpens, int ptmxWatch, int *ptmxOpens) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t got = read(inotifyFd, buffer, sizeof buffer);
        if (got <= 0) {
            return;
        }
        for (ssize_t at = 0; at < got;) {
            auto *event = reinterpret_cast<inotify_event *>(buffer + at);
            if ((event->mask & IN_OPEN) != 0) {
                *fifoOpens += event->wd == fifoWatch ? 1 : 0;
                *ptmxOpens += event->wd == ptmxWatch ? 1 : 0;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

} // namespace

int main(int argc, char *argv[]) {
    const char *name = nullptr;
    const char *dirArg = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--name") == 0) {
            name = argv[i + 1];
        } else if (strcmp(argv[i], "--dir") == 0) {
            dirArg = argv[i + 1];
        }
    }
    if (name == nullptr || dirArg == nullptr) {
        fprintf(stderr, "usage: swapper --name COMM --dir DIR\n");
        return 2;
    }
    std::string dir = dirArg;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_NAME, name);

    char queueName[64];
    snprintf(queueName, sizeof queueName, "/portspace-swapper-%d", getpid());
    mq_attr attributes{};
    attributes.mq_maxmsg = 4;
    attributes.mq_msgsize = 16;
    int queue = mq_open(queueName, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600, &attributes);
    if (queue < 0) {
        return Fail("mq_open");
    }
    mq_unlink(queueName); // the descriptor keeps it; nothing is left behind
    std::string fifoPath = dir + "/fifo";
    if (mkfifo(fifoPath.c_str(), 0600) != 0) {
        return Fail("mkfifo");
    }
    int fifo = open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    int ptmx = OpenOwnPtmx(dir);
    int ptysBefore = ptmx >= 0 ? CountPtys(dir) : 0;
    int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fifo < 0 || watcher < 0) {
        return Fail("fifo or inotify");
    }
    // The watches come after the swapper's own opens.
    int fifoWatch = inotify_add_watch(watcher, fifoPath.c_str(), IN_OPEN);
    int ptmxWatch =
        ptmx >= 0 ? inotify_add_watch(watcher, (dir + "/pts/ptmx").c_str(), IN_OPEN) : -1;
    if (fifoWatch < 0 || (ptmx >= 0 && ptmxWatch < 0)) {
        return Fail("inotify_add_watch");
    }
    printf("%d\n%s\n", getpid(), ptmx >= 0 ? "ready" : "ready without ptmx");
    fflush(stdout);

    pollfd input{STDIN_FILENO, POLLIN, 0};
    for (unsigned long round = 0;; round++) {
        dup2(queue, 10);
        dup2(fifo, 10);
        if (ptmx >= 0) {
            dup2(ptmx, 10);
        }
        if (round % 64 == 0 && poll(&input, 1, 0) != 0) {
            break;
        }
    }
    int fifoOpens = 0;
    int ptmxOpens = 0;
    CountOpens(watcher, fifoWatch, &fifoOpens, ptmxWatch, &ptmxOpens);
    printf("fifo-opens %d ptmx-opens %d ptys %d\n", fifoOpens, ptmxOpens,
           ptmx >= 0 ? CountPtys(dir) - ptysBefore : 0);
    return 0;
}
