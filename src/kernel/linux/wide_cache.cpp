#include "kernel/linux/wide_cache.h"

#include "kernel/linux/dir_entries.h"
#include "kernel/linux/epoll_targets.h"
#include "kernel/linux/net_namespace.h"
#include "kernel/linux/proc_text.h"

#include <algorithm>
#include <cerrno>

namespace linuxkernel {
namespace {

void ListEpolls(TaskRight *right) {
    WideCache &wide = right->wide;
    if (wide.epollsListed) {
        return;
    }
    wide.epollsListed = true;
    for (const PortEntry &entry : right->snapshot.entries) {
        if (entry.kind == FdKind::Epoll) {
            wide.epolls.push_back(EpollMembers{entry.fd, 0, 0, false, 0});
        }
    }
}

void LoadMembers(TaskRight *right, EpollMembers *set) {
    if (set->loaded) {
        return;
    }
    set->loaded = true;
    WideCache &wide = right->wide;
    set->offset = static_cast<uint32_t>(wide.members.size());
    char name[12];
    FormatNumber(set->fd, name);
    int fdinfoDirFd = FdinfoDir(right);
    if (fdinfoDirFd < 0) {
        set->error = errno;
    } else {
        bool wellFormed = true;
        set->error = ReadLinesAt(fdinfoDirFd, name, false, &wide.scratch,
                                 [&wide, &wellFormed](std::string_view lines) {
                                     wellFormed &= ParseEpollTargets(lines, &wide.members);
                                 });
        if (set->error == 0 && !wellFormed) {
            set->error = EPROTO;
        }
    }
    set->count = static_cast<uint32_t>(wide.members.size() - set->offset);
}

void CountWatches(TaskRight *right) {
    WideCache &wide = right->wide;
    if (wide.watchCountsReady) {
        return;
    }
    wide.watchCountsReady = true;
    ListEpolls(right);
    for (EpollMembers &set : wide.epolls) {
        LoadMembers(right, &set);
        size_t first = wide.watched.size();
        wide.watched.insert(wide.watched.end(), wide.members.begin() + set.offset,
                            wide.members.begin() + set.offset + set.count);
        // One instance watching a number twice (a stale item) still counts once.
        std::sort(wide.watched.begin() + static_cast<ptrdiff_t>(first), wide.watched.end());
        wide.watched.erase(
            std::unique(wide.watched.begin() + static_cast<ptrdiff_t>(first), wide.watched.end()),
            wide.watched.end());
    }
    std::sort(wide.watched.begin(), wide.watched.end());
}

constexpr const char *kInetTables[] = {"net/tcp", "net/tcp6", "net/udp", "net/udp6"};

// Reads the next table not read yet; false when all are. Each read of a TCP
// table walks the whole connection hash of the namespace (milliseconds on a
// large machine), so tables are read one at a time, only while a socket is
// still unaccounted for.
bool ReadNextInetTable(TaskRight *right) {
    WideCache &wide = right->wide;
    if (wide.inetTablesRead == std::size(kInetTables)) {
        return false;
    }
    // A table may be missing (no IPv6); its sockets then show no queue.
    ReadLinesAt(right->pidDirFd, kInetTables[wide.inetTablesRead++], true, &wide.scratch,
                [&wide](std::string_view lines) { ParseNetTable(lines, &wide.inet); });
    return true;
}

void LoadUnix(TaskRight *right) {
    WideCache &wide = right->wide;
    if (wide.unixLoaded) {
        return;
    }
    wide.unixLoaded = true;
    // sock_diag answers for the tool's own namespace only.
    if (!SameNetNamespaceAsSelf(right->pidDirFd)) {
        return;
    }
    QueryUnixQueues(&wide.unixQueues);
}

bool IsPipeOrFifo(FdKind kind) {
    return kind == FdKind::Pipe || kind == FdKind::Fifo;
}

void ListWriters(TaskRight *right) {
    WideCache &wide = right->wide;
    if (wide.writersReady) {
        return;
    }
    wide.writersReady = true;
    for (const PortEntry &entry : right->snapshot.entries) {
        if (IsPipeOrFifo(entry.kind) && (entry.type & MACH_PORT_TYPE_SEND) != 0) {
            wide.writers.emplace_back(entry.device, entry.inode);
        }
    }
    std::sort(wide.writers.begin(), wide.writers.end());
}

} // namespace

const EpollMembers *EpollMembersOf(TaskRight *right, uint32_t fd) {
    ListEpolls(right);
    auto &epolls = right->wide.epolls;
    auto it =
        std::lower_bound(epolls.begin(), epolls.end(), fd,
                         [](const EpollMembers &set, uint32_t value) { return set.fd < value; });
    if (it == epolls.end() || it->fd != fd) {
        return nullptr;
    }
    LoadMembers(right, &*it);
    return &*it;
}

uint32_t WatchCount(TaskRight *right, uint32_t fd) {
    CountWatches(right);
    auto range = std::equal_range(right->wide.watched.begin(), right->wide.watched.end(), fd);
    return static_cast<uint32_t>(range.second - range.first);
}

const NetQueue *InetQueue(TaskRight *right, uint64_t inode) {
    do {
        auto it = right->wide.inet.find(inode);
        if (it != right->wide.inet.end()) {
            return &it->second;
        }
    } while (ReadNextInetTable(right));
    return nullptr;
}

const UnixQueue *UnixQueueOf(TaskRight *right, uint64_t inode, bool *listening) {
    LoadUnix(right);
    auto it = right->wide.unixQueues.find(inode);
    if (it == right->wide.unixQueues.end()) {
        return nullptr;
    }
    *listening = it->second.state == kUnixListening;
    return &it->second;
}

bool HasWriteEnd(TaskRight *right, const PortEntry &entry) {
    if (!IsPipeOrFifo(entry.kind)) {
        return false;
    }
    ListWriters(right);
    return std::binary_search(right->wide.writers.begin(), right->wide.writers.end(),
                              std::make_pair(entry.device, entry.inode));
}

} // namespace linuxkernel
