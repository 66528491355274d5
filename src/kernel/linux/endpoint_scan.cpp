#include "kernel/linux/endpoint_scan.h"

#include "kernel/linux/dir_entries.h"
#include "kernel/linux/file_pass.h"
#include "kernel/linux/link_text.h"
#include "kernel/linux/net_namespace.h"
#include "kernel/linux/proc_text.h"
#include "kernel/linux/snapshot.h"
#include "kernel/linux/task_right.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace linuxkernel {
namespace {

struct Registry {
    std::vector<std::unique_ptr<EndpointScan>> scans;
    // Apart from task rights (0x...07) and the own task (0x103).
    mach_port_name_t nextName = 0x2003;
};

Registry &Scans() {
    static Registry registry;
    return registry;
}

// The kernel's major numbers of pseudo-terminal peers (UNIX98_PTY_SLAVE_MAJOR
// and the seven after it) and of the multiplexer /dev/ptmx (5, 2).
constexpr unsigned kPtsFirstMajor = 136;
constexpr unsigned kPtsMajors = 8;

void ReadCommand(int pidDirFd, ScanProcess *process) {
    char text[MAXCOMLEN + 2];
    ssize_t got = ReadHeadAt(pidDirFd, "comm", text, sizeof text);
    auto used = got > 0 ? static_cast<size_t>(got) : 0;
    if (used > 0 && text[used - 1] == '\n') {
        used--;
    }
    used = std::min<size_t>(used, MAXCOMLEN);
    memcpy(process->command, text, used);
    memset(process->command + used, 0, sizeof process->command - used);
}

uint64_t NetNamespaceOf(int pidDirFd) {
    struct stat link {};
    return fstatat(pidDirFd, "ns/net", &link, 0) == 0 ? link.st_ino : 0;
}

// The sock_diag socket of the process's network namespace is made while its
// /proc directory is at hand; the dumps wait until a row asks.
void NoteNetSpace(EndpointScan *scan, int pidDirFd) {
    uint64_t inode = NetNamespaceOf(pidDirFd);
    if (inode == 0) {
        scan->socketSpacesUnread++;
        return;
    }
    for (const NetSpace &space : scan->spaces) {
        if (space.inode == inode) {
            return;
        }
    }
    scan->spaces.push_back(NetSpace{inode, OwnedFd(OpenSockDiagFor(pidDirFd))});
}

// True when /proc/PID is gone: a process that exited before it was looked at
// holds nothing, unlike one that refused.
bool Gone(int procRootFd, uint32_t pid) {
    char name[12];
    FormatNumber(pid, name);
    struct stat status {};
    return fstatat(procRootFd, name, &status, 0) != 0 && errno == ENOENT;
}

// Adds the entries of the process of right; false when its table could not
// be read.
bool AddProcess(EndpointScan *scan, TaskRight *right, uint32_t pid) {
    bool readable = TakeSnapshot(right) == 0;
    KeepPassLoaded(&scan->passHold, *right);
    if (readable) {
        ScanProcess process{};
        process.pid = static_cast<pid_t>(pid);
        ReadCommand(right->pidDirFd, &process);
        auto index = static_cast<uint32_t>(scan->processes.size());
        scan->processes.push_back(process);
        bool sockets = false;
        for (const PortEntry &entry : right->snapshot.entries) {
            ScanEntry scanned{};
            scanned.inode = entry.inode;
            scanned.device = DeviceOf(right->snapshot, entry);
            scanned.process = index;
            scanned.fd = entry.fd;
            scanned.type = entry.type;
            scanned.kind = entry.kind;
            if (&KindAt(entry.kind) == &kTerminalKind) {
                scanned.pty = ReadPtySide(right->pidDirFd, right->fdDirFd, entry.fd,
                                          LinkText(right->snapshot, entry));
            }
            sockets = sockets || &KindAt(entry.kind) == &kSocketKind;
            scan->entries.push_back(scanned);
        }
        if (sockets) {
            NoteNetSpace(scan, right->pidDirFd);
        }
    }
    return readable;
}

// Adds the entries of one process; false when its table could not be read.
// Throws std::bad_alloc when memory runs out, with nothing left open.
bool ScanProcessTable(EndpointScan *scan, int procRootFd, uint32_t pid) {
    mach_port_name_t rightName = MACH_PORT_NULL;
    kern_return_t err = OpenTaskRight(static_cast<int>(pid), &rightName);
    if (err == KERN_RESOURCE_SHORTAGE) {
        throw std::bad_alloc();
    }
    if (err != KERN_SUCCESS) {
        return Gone(procRootFd, pid);
    }
    bool readable = false;
    try {
        readable = AddProcess(scan, FindTaskRight(rightName), pid);
    } catch (const std::bad_alloc &) {
        CloseTaskRight(rightName);
        throw;
    }
    CloseTaskRight(rightName);
    return readable;
}

void ScanAll(EndpointScan *scan) {
    OwnedFd procRoot(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int procRootFd = procRoot.get();
    if (procRootFd < 0) {
        scan->unreadable++;
        return;
    }
    std::vector<uint32_t> pids;
    int err = ForEachNumberedEntry(procRootFd, [&pids](uint32_t pid) {
        pids.push_back(pid);
        return true;
    });
    if (err != 0) {
        scan->unreadable++;
    }
    std::sort(pids.begin(), pids.end());
    ExpectEveryProcess(&scan->passHold);
    for (uint32_t pid : pids) {
        if (pid <= static_cast<uint32_t>(INT32_MAX) && !ScanProcessTable(scan, procRootFd, pid)) {
            scan->unreadable++;
        }
    }
}

} // namespace

PtySide ReadPtySide(int pidDirFd, int fdDirFd, uint32_t fd, std::string_view linkText) {
    PtySide side{};
    char name[12];
    FormatNumber(fd, name);
    struct stat status {};
    if (fstatat(fdDirFd, name, &status, 0) != 0 || !S_ISCHR(status.st_mode)) {
        return side;
    }
    unsigned major = major(status.st_rdev);
    if (major >= kPtsFirstMajor && major < kPtsFirstMajor + kPtsMajors) {
        side.isPty = true;
        side.index = (major - kPtsFirstMajor) * 256 + minor(status.st_rdev);
        side.instance = status.st_dev;
        return side;
    }
    if (major != 5 || minor(status.st_rdev) != 2) {
        return side;
    }
    char head[512];
    int fdinfoDirFd = openat(pidDirFd, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ssize_t got = fdinfoDirFd < 0 ? -1 : ReadHeadAt(fdinfoDirFd, name, head, sizeof head);
    if (fdinfoDirFd >= 0) {
        close(fdinfoDirFd);
    }
    std::string_view value;
    uint64_t index = 0;
    if (got <= 0 ||
        !FindField(std::string_view(head, static_cast<size_t>(got)), "tty-index:", &value) ||
        !ParseNumber(value, 10, &index)) {
        return side;
    }
    side.isPty = true;
    side.master = true;
    side.index = static_cast<uint32_t>(index);
    // The multiplexer opened inside a devpts instance ("/dev/pts/ptmx") is of
    // that instance; /dev/ptmx is of the one at /dev/pts as the process sees
    // its file system.
    if (linkText.ends_with("pts/ptmx")) {
        side.instance = status.st_dev;
    } else {
        struct stat pts {};
        if (fstatat(pidDirFd, "root/dev/pts", &pts, 0) == 0) {
            side.instance = pts.st_dev;
        }
    }
    return side;
}

kern_return_t OpenScan(mach_port_name_t *name) {
    Registry &registry = Scans();
    auto scan = std::unique_ptr<EndpointScan>(new (std::nothrow) EndpointScan);
    if (scan == nullptr) {
        return KERN_RESOURCE_SHORTAGE;
    }
    try {
        ScanAll(scan.get());
        scan->name = registry.nextName;
        registry.nextName += 0x100;
        registry.scans.push_back(std::move(scan));
    } catch (const std::bad_alloc &) {
        return KERN_RESOURCE_SHORTAGE;
    }
    *name = registry.scans.back()->name;
    return KERN_SUCCESS;
}

void ForgetLookups(EndpointScan *scan) {
    // A dump cut short leaves the rest of its answer in the socket, which a
    // later dump would read as its own: those sockets are not used again.
    if (scan->unixRead || scan->inetRead) {
        for (NetSpace &space : scan->spaces) {
            space.diag.Reset(-1);
        }
    }
    scan->objectsIndexed = false;
    scan->byObject.clear();
    scan->fileOrders.clear();
    scan->unixRead = false;
    scan->unixSockets.clear();
    scan->pendingListener.clear();
    scan->inetRead = false;
    scan->inetSockets.clear();
    scan->inetByPort.clear();
    scan->dumpsFailed = 0;
}

EndpointScan *FindScan(mach_port_name_t name) {
    for (const auto &scan : Scans().scans) {
        if (scan->name == name) {
            return scan.get();
        }
    }
    return nullptr;
}

bool CloseScan(mach_port_name_t name) {
    auto &scans = Scans().scans;
    for (auto it = scans.begin(); it != scans.end(); ++it) {
        if ((*it)->name == name) {
            scans.erase(it);
            return true;
        }
    }
    return false;
}

size_t OutstandingScans() {
    return Scans().scans.size();
}

const ScanEntry *FindScanEntry(const EndpointScan &scan, pid_t pid, uint32_t fd) {
    auto process = std::lower_bound(
        scan.processes.begin(), scan.processes.end(), pid,
        [](const ScanProcess &candidate, pid_t wanted) { return candidate.pid < wanted; });
    if (process == scan.processes.end() || process->pid != pid) {
        return nullptr;
    }
    auto index = static_cast<uint32_t>(process - scan.processes.begin());
    auto entry =
        std::lower_bound(scan.entries.begin(), scan.entries.end(), std::pair(index, fd),
                         [](const ScanEntry &candidate, std::pair<uint32_t, uint32_t> key) {
                             return std::pair(candidate.process, candidate.fd) < key;
                         });
    if (entry == scan.entries.end() || entry->process != index || entry->fd != fd) {
        return nullptr;
    }
    return &*entry;
}

} // namespace linuxkernel
