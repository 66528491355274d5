#include "kernel/linux/target/snapshot.h"

#include "kernel/linux/proc/cached_stat.h"
#include "kernel/linux/proc/dir_entries.h"
#include "kernel/linux/proc/proc_text.h"
#include "kernel/linux/target/access_mode.h"
#include "kernel/linux/target/file_pass.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/link_text.h"
#include "kernel/linux/target/session.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace linuxkernel {
namespace {

// Appends the entry for descriptor fd, whose link reads text, when it
// carries messages; knownAccessMode, when not null, is its access mode;
// record, when not null, is the kernel pass's record of the descriptor, whose
// access mode counts where stat shows the same file.
// knownStatus, when not null, is what stat would give, from record alone.
void DescribeLink(TargetSession *right, LinkTextStore *texts, uint32_t fd, std::string_view text,
                  const unsigned *knownAccessMode, const PassRecord *record = nullptr,
                  const struct stat *knownStatus = nullptr) {
    Snapshot &snapshot = right->snapshot;
    char name[12];
    FormatNumber(fd, name);
    PortEntry entry{};
    uint64_t device = 0;
    unsigned accessMode = knownAccessMode != nullptr ? *knownAccessMode : 0;
    bool modeKnown = knownAccessMode != nullptr;
    const FdKindOps *kind = MatchLinkText(text);
    if (kind == nullptr && NeedsStat(text)) {
        struct stat status {};
        uint64_t mountId = 0;
        if (knownStatus != nullptr) {
            status = *knownStatus;
        } else if (StatCachedAt(right->fdDirFd, name, &status, &mountId) != 0) {
            return;
        }
        kind = MatchPath(PathFacts{right, name, &status, mountId});
        entry.inode = status.st_ino;
        device = status.st_dev;
        modeKnown =
            modeKnown || (record != nullptr &&
                          PassAccessModeOf(*record, status.st_ino, status.st_dev, &accessMode));
    }
    if (kind == nullptr) {
        return;
    }
    if (kind->byAccessMode && !modeKnown && !ReadAccessMode(right, name, &accessMode)) {
        return;
    }
    entry.type = RightsOf(*kind, accessMode);
    if (entry.type == 0) {
        return;
    }
    if (!kind->inodePrefix.empty()) {
        entry.inode = BracketedInode(text);
        device = 0;
    }
    if (device != 0) {
        snapshot.statDevices.emplace_back(fd, device);
    }
    entry.fd = fd;
    entry.kind = KindIndex(*kind);
    KeepLinkText(texts, kind->inodePrefix, text, &entry, &snapshot);
    snapshot.entries.push_back(entry);
}

// The file system type of each line of mountinfo: "ID PARENT MAJ:MIN ROOT
// POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER".
void ParseMountTypes(std::string_view lines, std::vector<std::pair<uint64_t, bool>> *mounts) {
    while (!lines.empty()) {
        size_t end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
        size_t idEnd = line.find(' ');
        size_t dash = line.find(" - ");
        uint64_t id = 0;
        if (idEnd == std::string_view::npos || dash == std::string_view::npos ||
            !ParseNumber(line.substr(0, idEnd), 10, &id)) {
            continue;
        }
        std::string_view type = line.substr(dash + 3);
        type = type.substr(0, type.find(' '));
        mounts->emplace_back(id, ServedFileSystemType(type));
    }
}

// Appends the entry for descriptor fd when it carries messages; record as
// for DescribeLink.
void Describe(TargetSession *right, LinkTextStore *texts, uint32_t fd,
              const PassRecord *record = nullptr) {
    char name[12];
    FormatNumber(fd, name);
    char link[PATH_MAX];
    ssize_t length = readlinkat(right->fdDirFd, name, link, sizeof link);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof link) {
        return; // closed since the listing, or a path too long to compare later
    }
    DescribeLink(right, texts, fd, std::string_view(link, static_cast<size_t>(length)), nullptr,
                 record);
}

// A FIFO the record names on its own, with the path the pass read: stat
// would show its inode, device and type, and the record gives the mode.
void DescribePassFifo(TargetSession *right, LinkTextStore *texts, const PassRecord &record,
                      std::string_view path) {
    struct stat status {};
    status.st_mode = record.mode;
    status.st_ino = record.inode;
    status.st_dev = record.device;
    unsigned accessMode = 0;
    if (PassAccessModeOf(record, record.inode, record.device, &accessMode)) {
        DescribeLink(right, texts, record.fd, path, &accessMode, &record, &status);
    }
}

// The listing from the kernel pass's records: each takes the text and mode
// the record gives, and /proc describes those it cannot (paths).
void DescribePass(TargetSession *right, LinkTextStore *texts) {
    right->snapshot.entries.reserve(right->pass.records.size());
    for (const PassRecord &record : right->pass.records) {
        char text[kPassTextSize];
        size_t length = 0;
        unsigned accessMode = 0;
        std::string_view path;
        switch (PassLinkText(record, text, &length, &accessMode)) {
        case PassText::Known:
            DescribeLink(right, texts, record.fd, std::string_view(text, length), &accessMode);
            break;
        case PassText::AskProc:
            if (PassFifoPath(right->pass, record, &path)) {
                DescribePassFifo(right, texts, record, path);
            } else {
                Describe(right, texts, record.fd, &record);
            }
            break;
        case PassText::Skip:
            break;
        }
    }
}

} // namespace

bool ServedFileSystemType(std::string_view type) {
    // User-space servers (fuse, fuseblk, fuse.NAME, virtiofs) and the
    // network file systems: a request may wait for a server without end.
    constexpr std::string_view kServed[] = {"nfs",  "nfs4",  "cifs",     "smb3",     "9p",
                                            "ceph", "afs",   "coda",     "ncpfs",    "lustre",
                                            "gfs2", "ocfs2", "orangefs", "virtiofs", "glusterfs"};
    if (type.starts_with("fuse")) {
        return true;
    }
    for (std::string_view served : kServed) {
        if (type == served) {
            return true;
        }
    }
    return false;
}

bool OnServedFileSystem(TargetSession *right, uint64_t mountId) {
    Snapshot &snapshot = right->snapshot;
    if (!snapshot.mountsRead) {
        snapshot.mountsRead = true;
        ReadLinesAt(right->pidDirFd, "mountinfo", false, &right->scratch,
                    [&snapshot](std::string_view lines) {
                        ParseMountTypes(lines, &snapshot.servedMounts);
                    });
    }
    for (const auto &[id, served] : snapshot.servedMounts) {
        if (id == mountId) {
            return served;
        }
    }
    // A mount the process's table does not show (the kernel's own, as of
    // mq_open's queues) is served by no one.
    return false;
}

int TakeSnapshot(TargetSession *right) {
    ForgetListing(right);
    LinkTextStore texts;
    if (ListFromMachinePass(right)) {
        DescribePass(right, &texts);
        return 0;
    }
    // The kernel gives the number of open descriptors as the size of the
    // fd directory (0 where it does not): the pass is chosen before /proc
    // lists a table it will not read.
    struct stat directory {};
    bool sized = fstat(right->fdDirFd, &directory) == 0 && directory.st_size > 0;
    bool forced = PassForced(right);
    if ((forced || (sized && PassPaysFor(right, static_cast<size_t>(directory.st_size)))) &&
        ListByPass(right)) {
        DescribePass(right, &texts);
        return 0;
    }
    std::vector<uint32_t> fds;
    int err = ForEachNumberedEntry(right->fdDirFd, [&fds](uint32_t fd) {
        fds.push_back(fd);
        return true;
    });
    if (err != 0) {
        return err;
    }
    // /proc lists descriptors in ascending order; sort only if it ever does not.
    if (!std::is_sorted(fds.begin(), fds.end())) {
        std::sort(fds.begin(), fds.end());
    }
    if (!forced && !sized && PassPaysFor(right, fds.size()) && ListByPass(right)) {
        DescribePass(right, &texts);
        return 0;
    }
    right->snapshot.entries.reserve(fds.size());
    for (uint32_t fd : fds) {
        Describe(right, &texts, fd);
    }
    return 0;
}

const PortEntry *FindEntry(const Snapshot &snapshot, mach_port_name_t name) {
    // The name asked before, or the one after it, spares the search.
    const auto &entries = snapshot.entries;
    for (size_t at = snapshot.lastFound; at < entries.size() && at <= snapshot.lastFound + 1;
         at++) {
        if (entries[at].fd == name) {
            snapshot.lastFound = at;
            return &entries[at];
        }
    }
    auto it =
        std::lower_bound(snapshot.entries.begin(), snapshot.entries.end(), name,
                         [](const PortEntry &entry, mach_port_name_t fd) { return entry.fd < fd; });
    if (it == snapshot.entries.end() || it->fd != name) {
        return nullptr;
    }
    snapshot.lastFound = static_cast<size_t>(it - snapshot.entries.begin());
    return &*it;
}

uint64_t DeviceOf(const Snapshot &snapshot, const PortEntry &entry) {
    auto it = std::lower_bound(snapshot.statDevices.begin(), snapshot.statDevices.end(),
                               std::make_pair(entry.fd, uint64_t{0}));
    return it != snapshot.statDevices.end() && it->first == entry.fd ? it->second : 0;
}

// The path runs through this process's own handle on the descriptor
// directory: one call, and it cannot reach another process that reused the
// pid.
long FileSystemTypeOf(const PathFacts &facts) {
    auto &known = facts.right->snapshot.fileSystems;
    uint64_t device = facts.status->st_dev;
    for (const auto &[knownDevice, type] : known) {
        if (knownDevice == device) {
            return type;
        }
    }
    // statfs asks the file system itself: never one whose server may not
    // answer. Such a file is of no kind that statfs would tell.
    if (OnServedFileSystem(facts.right, facts.mountId)) {
        known.emplace_back(device, 0);
        return 0;
    }
    char path[48];
    snprintf(path, sizeof path, "/proc/self/fd/%d/%s", facts.right->fdDirFd, facts.name);
    struct statfs fs {};
    long type = statfs(path, &fs) == 0 ? static_cast<long>(fs.f_type) : 0;
    if (type != 0) {
        known.emplace_back(device, type);
    }
    return type;
}

} // namespace linuxkernel
