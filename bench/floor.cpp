// The least work any /proc reader does, so that other tools are measured
// against the kernel's own cost rather than against each other.
//
//   floor fd PID     list /proc/PID/fd, readlink each entry, read its fdinfo
//                    once; prints the number of descriptors seen
//   floor links PID  the same without fdinfo, to split the cost of a table
//                    between its links and its fdinfo files
//   floor comm NAME  list /proc, read each process's comm once; prints the
//                    number of processes named NAME, exits 1 if none
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace {

// Large enough that a big epoll set's fdinfo takes few reads; static so that
// it costs no allocation.
char gReadBuffer[64 * 1024];

bool IsNumber(const char *text) {
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; text++) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

// Reads the whole file and returns its length, or -1 if it cannot be opened.
long ReadAll(int dirFd, const char *name) {
    int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    long total = 0;
    ssize_t got;
    while ((got = read(fd, gReadBuffer, sizeof gReadBuffer)) > 0) {
        total += got;
    }
    close(fd);
    return total;
}

int FloorTable(const char *pid, bool withInfo) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%s/fdinfo", pid);
    int infoFd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    snprintf(path, sizeof path, "/proc/%s/fd", pid);
    int listFd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (infoFd < 0 || listFd < 0) {
        fprintf(stderr, "floor: %s: %s\n", path, strerror(errno));
        return 1;
    }
    DIR *dir = fdopendir(listFd);
    if (dir == nullptr) {
        fprintf(stderr, "floor: %s: %s\n", path, strerror(errno));
        return 1;
    }
    char link[PATH_MAX];
    long count = 0;
    long bytes = 0;
    struct dirent *entry;
    while ((entry = readdir(dir)) != nullptr) {
        if (!IsNumber(entry->d_name)) {
            continue;
        }
        // A descriptor closed in between is simply gone, as for any reader.
        if (readlinkat(listFd, entry->d_name, link, sizeof link) < 0) {
            continue;
        }
        long got = withInfo ? ReadAll(infoFd, entry->d_name) : 0;
        if (got >= 0) {
            bytes += got;
            count++;
        }
    }
    closedir(dir);
    close(infoFd);
    printf("%ld descriptors, %ld bytes of fdinfo\n", count, bytes);
    return 0;
}

int FloorLookup(const char *name) {
    int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = procFd < 0 ? nullptr : fdopendir(procFd);
    if (dir == nullptr) {
        fprintf(stderr, "floor: /proc: %s\n", strerror(errno));
        return 1;
    }
    char path[NAME_MAX + 8];
    char comm[64];
    long matches = 0;
    struct dirent *entry;
    while ((entry = readdir(dir)) != nullptr) {
        if (!IsNumber(entry->d_name)) {
            continue;
        }
        snprintf(path, sizeof path, "%s/comm", entry->d_name);
        int fd = openat(procFd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ssize_t got = read(fd, comm, sizeof comm - 1);
        close(fd);
        if (got <= 0) {
            continue;
        }
        if (comm[got - 1] == '\n') {
            got--;
        }
        comm[got] = '\0';
        if (strcmp(comm, name) == 0) {
            matches++;
        }
    }
    closedir(dir);
    printf("%ld\n", matches);
    return matches > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc == 3 && strcmp(argv[1], "fd") == 0) {
        return FloorTable(argv[2], true);
    }
    if (argc == 3 && strcmp(argv[1], "links") == 0) {
        return FloorTable(argv[2], false);
    }
    if (argc == 3 && strcmp(argv[1], "comm") == 0) {
        return FloorLookup(argv[2]);
    }
    fprintf(stderr, "usage: floor fd PID | floor links PID | floor comm NAME\n");
    return 2;
}
