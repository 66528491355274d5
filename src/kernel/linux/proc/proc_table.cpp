#include "kernel/linux/proc/proc_table.h"

#include "kernel/linux/netlink/descriptor_shortage.h"
#include "kernel/linux/proc/dir_entries.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxkernel {
namespace {

// Reads PID/comm into record: 0, ENOENT when the process is gone, or the
// errno of the tool's own shortage of descriptors.
int ReadCommand(int procRootFd, uint32_t pid, kinfo_proc *record) {
    char path[24];
    size_t length = FormatNumber(pid, path);
    memcpy(path + length, "/comm", sizeof "/comm");
    int fd = openat(procRootFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return OutOfDescriptors(errno) ? errno : ENOENT;
    }
    // The kernel keeps at most 15 characters, but a tree laid out like /proc
    // may hold more; anything past MAXCOMLEN is cut.
    char text[MAXCOMLEN + 2];
    ssize_t got = read(fd, text, sizeof text);
    close(fd);
    if (got < 0) {
        return ENOENT;
    }
    auto used = static_cast<size_t>(got);
    if (used > 0 && text[used - 1] == '\n') {
        used--;
    }
    if (used > MAXCOMLEN) {
        used = MAXCOMLEN;
    }
    record->kp_proc.p_pid = static_cast<pid_t>(pid);
    memcpy(record->kp_proc.p_comm, text, used);
    memset(record->kp_proc.p_comm + used, 0, sizeof record->kp_proc.p_comm - used);
    return 0;
}

} // namespace

int CountProcesses(int procRootFd, size_t *count) {
    size_t seen = 0;
    int err = ForEachNumberedEntry(procRootFd, [&seen](uint32_t) {
        seen++;
        return true;
    });
    *count = seen;
    return err;
}

int ProcessCountBound(int procRootFd, size_t *bound) {
    // /proc's link count is its fixed subdirectories plus every process of
    // the system, of every pid namespace: at least what a listing shows, for
    // one fstat. Elsewhere a process is a subdirectory and counts as a link
    // too; a filesystem that does not count links (1) is listed instead.
    struct stat root {};
    if (fstat(procRootFd, &root) != 0) {
        return errno;
    }
    if (root.st_nlink > 1) {
        *bound = static_cast<size_t>(root.st_nlink);
        return 0;
    }
    return CountProcesses(procRootFd, bound);
}

int ReadProcessTable(int procRootFd, kinfo_proc *records, size_t capacity, size_t *filled) {
    size_t used = 0;
    bool full = false;
    int shortage = 0;
    int err = ForEachNumberedEntry(procRootFd, [&](uint32_t pid) {
        kinfo_proc record{};
        int readErr =
            pid > static_cast<uint32_t>(INT32_MAX) ? ENOENT : ReadCommand(procRootFd, pid, &record);
        if (OutOfDescriptors(readErr)) {
            shortage = readErr;
            return false;
        }
        if (readErr != 0) {
            return true; // exited since the listing: left out, and needs no room
        }
        if (used == capacity) {
            full = true;
            return false;
        }
        records[used++] = record;
        return true;
    });
    *filled = used;
    if (err == 0) {
        err = shortage;
    }
    if (err != 0) {
        return err;
    }
    return full ? ENOMEM : 0;
}

} // namespace linuxkernel
