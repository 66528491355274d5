// Preloaded into portspace (LD_PRELOAD): notes the descriptors the process
// starts with and, when it exits, names any other one still open and turns
// the exit status into 97, so a descriptor leaked on any path of a run shows.
// Its destructor runs after main has returned and exit handlers have run.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

namespace {

constexpr int kTracked = 1024;
bool gInherited[kTracked];
constexpr int kLeakStatus = 97;

template <typename Visit> void ForEachOpenDescriptor(Visit visit) {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return;
    }
    int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        char *end = nullptr;
        long fd = strtol(entry->d_name, &end, 10);
        if (*end == '\0' && end != entry->d_name && fd != own) {
            visit(static_cast<int>(fd));
        }
    }
    closedir(dir);
}

__attribute__((constructor)) void NoteInherited() {
    ForEachOpenDescriptor([](int fd) {
        if (fd < kTracked) {
            gInherited[fd] = true;
        }
    });
}

__attribute__((destructor)) void CheckNoneLeft() {
    bool leaked = false;
    ForEachOpenDescriptor([&](int fd) {
        if (fd >= kTracked || !gInherited[fd]) {
            char path[64];
            char target[256] = "?";
            snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
            ssize_t length = readlink(path, target, sizeof target - 1);
            target[length > 0 ? length : 1] = '\0';
            fprintf(stderr, "fd_audit: descriptor %d left open at exit: %s\n", fd, target);
            leaked = true;
        }
    });
    if (leaked) {
        _exit(kLeakStatus);
    }
}

} // namespace
