#include "kernel/linux/ends/scan.h"

#include "kernel/linux/netlink/descriptor_shortage.h"
#include "kernel/linux/netlink/net_namespace.h"
#include "kernel/linux/proc/cached_stat.h"
#include "kernel/linux/proc/dir_entries.h"
#include "kernel/linux/proc/proc_text.h"
#include "kernel/linux/target/file_pass.h"
#include "kernel/linux/target/named_objects.h"
#include "kernel/linux/target/session.h"
#include "kernel/linux/target/snapshot.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxkernel {
namespace {

// Apart from task rights (0x...07) and the own task (0x103).
NamedObjects<EndpointScan> &Scans() {
    static NamedObjects<EndpointScan> scans(0x2003);
    return scans;
}

void ReadCommand(int pidDirFd, ScanProcess *process) {
    char text[MAXCOMLEN + 2];
    // Throws when the tool is out of descriptors: never an empty name.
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

} // namespace

void NoteNetSpace(EndpointScan *scan, int pidDirFd, uint32_t process) {
    if (scan->netSpaceNotedFor == process) {
        return;
    }
    scan->netSpaceNotedFor = process;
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

namespace {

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
bool AddProcess(EndpointScan *scan, TargetSession *right, uint32_t pid) {
    bool readable = TakeSnapshot(right) == 0;
    KeepPassLoaded(&scan->passHold, *right);
    if (readable) {
        ScanProcess process{};
        process.pid = static_cast<pid_t>(pid);
        // The read that showed the pass's records to be the process's gave
        // its name too.
        if (right->pass.commandRead) {
            static_assert(sizeof process.command == sizeof right->pass.command);
            memcpy(process.command, right->pass.command, sizeof process.command);
        } else {
            ReadCommand(right->pidDirFd, &process);
        }
        auto index = static_cast<uint32_t>(scan->processes.size());
        scan->processes.push_back(process);
        for (const PortEntry &entry : right->snapshot.entries) {
            ScanEntry scanned{};
            scanned.inode = entry.inode;
            scanned.device = DeviceOf(right->snapshot, entry);
            scanned.process = index;
            scanned.fd = entry.fd;
            scanned.type = entry.type;
            scanned.kind = entry.kind;
            const FdKindOps &kind = KindAt(entry.kind);
            if (kind.scanned != nullptr) {
                kind.scanned(scan, right, entry, &scanned);
            }
            scanned.keyKnown = kind.passKey != nullptr && kind.passKey(*right, entry, &scanned.key);
            scan->entries.push_back(scanned);
        }
        if (static_cast<pid_t>(pid) != getpid()) {
            scan->listings.push_back(ScanListing{
                static_cast<pid_t>(pid), false, std::move(right->snapshot), right->pass.listed,
                std::move(right->pass.records), std::move(right->pass.paths)});
        }
    }
    return readable;
}

// Adds the entries of one process; false when its table could not be read.
// Throws std::bad_alloc when memory runs out, with nothing left open.
bool ScanProcessTable(EndpointScan *scan, int procRootFd, uint32_t pid,
                      const MachinePass *machine) {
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
        TargetSession *right = FindTaskRight(rightName);
        // This process's own table changes as the scan goes: listed as it is
        // when its turn comes.
        right->machine = static_cast<pid_t>(pid) != getpid() ? machine : nullptr;
        readable = AddProcess(scan, right, pid);
    } catch (const std::bad_alloc &) {
        CloseTaskRight(rightName);
        throw;
    }
    CloseTaskRight(rightName);
    return readable;
}

void ScanAll(EndpointScan *scan) {
    OwnedFd procRoot(UnlessOutOfDescriptors(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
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
    // One walk over every process's table, where it pays, instead of one a
    // table; each process is still attached and checked as it comes, and
    // takes only its own records.
    MachinePass machine;
    bool walked = MachinePassPays(&scan->passHold, pids.size()) && RunMachinePass(&machine);
    for (uint32_t pid : pids) {
        if (pid <= static_cast<uint32_t>(INT32_MAX) &&
            !ScanProcessTable(scan, procRootFd, pid, walked ? &machine : nullptr)) {
            scan->unreadable++;
        }
    }
}

} // namespace

kern_return_t OpenScan(mach_port_name_t *name) {
    auto scan = std::unique_ptr<EndpointScan>(new (std::nothrow) EndpointScan);
    if (scan == nullptr) {
        return KERN_RESOURCE_SHORTAGE;
    }
    try {
        ScanAll(scan.get());
        *name = Scans().Add(std::move(scan));
    } catch (const std::bad_alloc &) {
        return KERN_RESOURCE_SHORTAGE;
    }
    return KERN_SUCCESS;
}

void ForgetLookups(EndpointScan *scan) {
    // A dump that memory ran out in has read the rest of its answer, so the
    // sockets serve the next row's dumps as they did this one's.
    scan->objectsIndexed = false;
    scan->byObject.clear();
    scan->rules.Clear();
    scan->dumpsFailed = 0;
}

EndpointScan *FindScan(mach_port_name_t name) {
    return Scans().Find(name);
}

bool CloseScan(mach_port_name_t name) {
    return Scans().Take(name) != nullptr;
}

size_t OutstandingScans() {
    return Scans().Count();
}

bool TakeScannedListing(TargetSession *right) {
    pid_t pid = right->pid;
    for (const auto &scan : Scans().All()) {
        auto &listings = scan->listings;
        auto it = std::lower_bound(
            listings.begin(), listings.end(), pid,
            [](const ScanListing &listing, pid_t wanted) { return listing.pid < wanted; });
        if (it != listings.end() && it->pid == pid && !it->taken) {
            it->taken = true;
            right->snapshot = std::move(it->snapshot);
            it->snapshot = Snapshot{};
            right->pass.listed = it->passListed;
            right->pass.records = std::move(it->passRecords);
            it->passRecords = std::vector<PassRecord>{};
            right->pass.paths = std::move(it->passPaths);
            it->passPaths = std::string{};
            return true;
        }
    }
    return false;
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
