#include "kernel/linux/proc/fd_table.h"

#include "kernel/linux/proc/dir_entries.h"
#include "kernel/linux/proc/proc_text.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <unistd.h>

namespace linuxkernel {

namespace {

// The verdict of one link read; Empty when the entry is gone (ENOENT) or
// tells nothing else.
TableAccess ReadOneLink(int fdDirFd, const char *name) {
    char link[PATH_MAX];
    if (readlinkat(fdDirFd, name, link, sizeof link) >= 0) {
        return TableAccess::Readable;
    }
    // The ptrace read check: listing the directory passed, reading its
    // links does not, for example for a non-dumpable process.
    return errno == EACCES || errno == EPERM ? TableAccess::Refused : TableAccess::Empty;
}

} // namespace

TableAccess ProbeLinks(int fdDirFd) {
    // Nearly every process has a standard input: its link is the same check,
    // without listing the directory (which makes the kernel look up every
    // entry the batch holds).
    TableAccess access = ReadOneLink(fdDirFd, "0");
    if (access != TableAccess::Empty) {
        return access;
    }
    // The first link that reads decides: a few entries a call, not a listing
    // of a large table that the report then lists again.
    int err = ForEachNumberedEntry<512>(fdDirFd, [fdDirFd, &access](uint32_t fd) {
        char name[12];
        FormatNumber(fd, name);
        access = ReadOneLink(fdDirFd, name);
        return access == TableAccess::Empty;
    });
    return err != 0 ? TableAccess::Failed : access;
}

bool IsZombie(int pidDirFd) {
    char text[512];
    ssize_t got = -1;
    // Its callers hold descriptors of their own: out of descriptors, the
    // state is not known, and so not a zombie's.
    try {
        got = ReadHeadAt(pidDirFd, "stat", text, sizeof text);
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (got <= 0) {
        return false;
    }
    // "pid (comm) S ...": the command name may hold blanks and parentheses,
    // so the state is the field after the last ')'.
    std::string_view stat(text, static_cast<size_t>(got));
    size_t end = stat.rfind(')');
    return end != std::string_view::npos && end + 2 < stat.size() &&
           stat.substr(end + 1, 2) == " Z";
}

int OpenLiveThreadDir(int pidDirFd, int pid) {
    int taskDirFd = openat(pidDirFd, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (taskDirFd < 0) {
        return -1;
    }
    int found = -1;
    ForEachNumberedEntry(taskDirFd, [taskDirFd, pid, &found](uint32_t tid) {
        if (tid == static_cast<uint32_t>(pid)) {
            return true;
        }
        char name[12];
        FormatNumber(tid, name);
        int threadDirFd = openat(taskDirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (threadDirFd < 0) {
            return true; // exited since the listing
        }
        if (IsZombie(threadDirFd)) {
            close(threadDirFd);
            return true;
        }
        found = threadDirFd;
        return false;
    });
    close(taskDirFd);
    return found;
}

} // namespace linuxkernel
