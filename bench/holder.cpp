// Holds a server-like descriptor table for the benchmarks: pipe ends, unix
// socket pairs, eventfds, a few loopback TCP connections, all with some
// unread data, and epoll sets watching a large share of them.
//
//   holder [-n NAME] COUNT|max
//
// COUNT is capped by the hard RLIMIT_NOFILE, to which the soft limit is
// raised. Prints "PID DESCRIPTORS" once everything is open, then waits for
// end of file on stdin or SIGTERM.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Room for stdin, stdout, stderr and the directory handle used for counting.
constexpr long kReserved = 8;
constexpr int kEpollSets = 4;
constexpr int kTcpConnections = 16;

[[noreturn]] void Die(const char *what) {
    fprintf(stderr, "holder: %s: %s\n", what, strerror(errno));
    exit(1);
}

long RaiseDescriptorLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        Die("getrlimit");
    }
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        Die("setrlimit");
    }
    return static_cast<long>(limit.rlim_max);
}

void Fill(int fd, size_t bytes) {
    char data[256];
    memset(data, 'x', sizeof data);
    if (bytes > sizeof data || write(fd, data, bytes) != static_cast<ssize_t>(bytes)) {
        Die("write");
    }
}

// Opens a listener and `count` connections to it with unread bytes queued in
// both directions; returns the number of descriptors opened.
long OpenTcp(int count, int *fds, long room) {
    if (count <= 0 || room < 3) {
        return 0;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        Die("socket");
    }
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, count) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        Die("listen");
    }
    long opened = 0;
    fds[opened++] = listener;
    for (int i = 0; i < count && opened + 2 <= room; i++) {
        int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0 ||
            connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            Die("connect");
        }
        int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (server < 0) {
            Die("accept");
        }
        Fill(client, 100);
        Fill(server, 50);
        fds[opened++] = client;
        fds[opened++] = server;
    }
    return opened;
}

// Opens the bulk of the table in a fixed rotation of kinds.
long OpenLocal(int *fds, long room) {
    long opened = 0;
    for (long turn = 0; opened < room; turn++) {
        int pair[2];
        long kind = turn % 10;
        if (kind < 3 && opened + 2 <= room) {
            if (pipe2(pair, O_CLOEXEC | O_NONBLOCK) != 0) {
                Die("pipe");
            }
            if (turn % 7 == 0) {
                Fill(pair[1], 64);
            }
            fds[opened++] = pair[0];
            fds[opened++] = pair[1];
        } else if (kind < 6 && opened + 2 <= room) {
            int type = (turn % 4 == 0 ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC;
            if (socketpair(AF_UNIX, type, 0, pair) != 0) {
                Die("socketpair");
            }
            if (turn % 5 == 0) {
                Fill(pair[0], 100);
            }
            fds[opened++] = pair[0];
            fds[opened++] = pair[1];
        } else {
            int fd = eventfd(static_cast<unsigned int>(turn % 5), EFD_CLOEXEC | EFD_NONBLOCK);
            if (fd < 0) {
                Die("eventfd");
            }
            fds[opened++] = fd;
        }
    }
    return opened;
}

// Three descriptors out of five are watched, spread over the sets.
void WatchShare(const int *epolls, int epollCount, const int *fds, long count) {
    for (long i = 0; i < count; i++) {
        if (i % 5 >= 3) {
            continue;
        }
        struct epoll_event event = {};
        event.events = EPOLLIN;
        event.data.fd = fds[i];
        if (epoll_ctl(epolls[i % epollCount], EPOLL_CTL_ADD, fds[i], &event) != 0) {
            Die("epoll_ctl");
        }
    }
}

long CountOpenDescriptors() {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        Die("/proc/self/fd");
    }
    long count = 0;
    struct dirent *entry;
    while ((entry = readdir(dir)) != nullptr) {
        if (entry->d_name[0] != '.') {
            count++;
        }
    }
    closedir(dir);
    return count - 1;
}

} // namespace

int main(int argc, char *argv[]) {
    int argIndex = 1;
    if (argc > 3 && strcmp(argv[1], "-n") == 0) {
        prctl(PR_SET_NAME, argv[2]);
        argIndex = 3;
    }
    if (argc != argIndex + 1) {
        fprintf(stderr, "usage: holder [-n NAME] COUNT|max\n");
        return 2;
    }
    // Never outlive the benchmark that started us.
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    long cap = RaiseDescriptorLimit() - kReserved;
    long wanted = strcmp(argv[argIndex], "max") == 0 ? cap : atol(argv[argIndex]);
    if (wanted > cap) {
        wanted = cap;
    }
    if (wanted < 0) {
        wanted = 0;
    }

    int *fds = static_cast<int *>(calloc(static_cast<size_t>(wanted) + 1, sizeof(int)));
    if (fds == nullptr) {
        Die("calloc");
    }
    int epollCount = wanted >= 100 ? kEpollSets : (wanted > 0 ? 1 : 0);
    int epolls[kEpollSets];
    for (int i = 0; i < epollCount; i++) {
        epolls[i] = epoll_create1(EPOLL_CLOEXEC);
        if (epolls[i] < 0) {
            Die("epoll_create1");
        }
    }
    long room = wanted - epollCount;
    long opened = OpenTcp(wanted >= 100 ? kTcpConnections : 0, fds, room);
    opened += OpenLocal(fds + opened, room - opened);
    if (epollCount > 0) {
        WatchShare(epolls, epollCount, fds, opened);
    }
    // The descriptors stay open; only their list is no longer needed.
    free(fds);

    printf("%ld %ld\n", static_cast<long>(getpid()), CountOpenDescriptors());
    fflush(stdout);

    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
