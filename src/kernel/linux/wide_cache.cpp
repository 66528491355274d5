#include "kernel/linux/wide_cache.h"

#include "kernel/linux/dir_entries.h"
#include "kernel/linux/epoll_targets.h"
#include "kernel/linux/net_namespace.h"
#include "kernel/linux/proc_text.h"
#include "kernel/linux/snapshot.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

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
        set->error = ReadLinesAt(
            fdinfoDirFd, name, false, &wide.scratch, [&wide, &wellFormed](std::string_view lines) {
                wellFormed &= ParseEpollTargets(lines, &wide.members, &wide.memberInodes);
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
    }
    // Indices rather than copies of the registrations: a third of the room.
    auto key = [&wide](uint32_t i) {
        return std::make_pair(wide.members[i], wide.memberInodes[i]);
    };
    auto byKey = [&key](uint32_t a, uint32_t b) { return key(a) < key(b); };
    auto sameKey = [&key](uint32_t a, uint32_t b) { return key(a) == key(b); };
    wide.watched.reserve(wide.members.size());
    for (const EpollMembers &set : wide.epolls) {
        auto first = static_cast<ptrdiff_t>(wide.watched.size());
        for (uint32_t i = set.offset; i < set.offset + set.count; i++) {
            wide.watched.push_back(i);
        }
        // One instance holding the same number and inode twice (two files
        // behind one shared anon inode) still counts once.
        std::sort(wide.watched.begin() + first, wide.watched.end(), byKey);
        wide.watched.erase(std::unique(wide.watched.begin() + first, wide.watched.end(), sameKey),
                           wide.watched.end());
    }
    std::sort(wide.watched.begin(), wide.watched.end(), byKey);
}

// The inode of descriptor fd by stat (following the /proc link); 0 when it
// is gone.
uint64_t StatInode(TaskRight *right, uint32_t fd) {
    char name[12];
    FormatNumber(fd, name);
    struct stat status {};
    if (fstatat(right->fdDirFd, name, &status, 0) != 0) {
        return 0;
    }
    return status.st_ino;
}

uint64_t EpollInode(TaskRight *right) {
    WideCache &wide = right->wide;
    if (!wide.epollInodeRead) {
        wide.epollInodeRead = true;
        ListEpolls(right);
        wide.epollInode = wide.epolls.empty() ? 0 : StatInode(right, wide.epolls.front().fd);
    }
    return wide.epollInode;
}

constexpr std::string_view kAnonPrefix = "anon_inode:";
constexpr std::string_view kEpollText = "anon_inode:[eventpoll]";

// An anon-inode descriptor (eventfd, timerfd, signalfd, ...) costs one stat
// per kind and listing rather than one per descriptor: when the first one of
// a kind has the inode of an epoll instance, a file of another kind, that
// inode is the kernel's one shared anon inode, and the kind's code takes it
// for every file it makes. Otherwise (a kernel that gives the kind inodes of
// its own) each descriptor is asked.
uint64_t AnonKindInode(TaskRight *right, const PortEntry &entry) {
    WideCache &wide = right->wide;
    auto known = std::find_if(wide.anonInodes.begin(), wide.anonInodes.end(),
                              [right, &entry](const AnonInode &kind) {
                                  return HasLinkText(right->snapshot, entry, kind.linkText);
                              });
    if (known != wide.anonInodes.end() && known->shared) {
        return known->inode;
    }
    uint64_t inode = StatInode(right, entry.fd);
    if (known == wide.anonInodes.end() && inode != 0) {
        wide.anonInodes.push_back(
            AnonInode{LinkText(right->snapshot, entry), inode, inode == EpollInode(right)});
    }
    return inode;
}

// The inode of the file that descriptor fd denotes now: from the listing
// where it knows one (pipes, sockets, paths), else by stat; 0 when it is gone.
uint64_t CurrentInode(TaskRight *right, uint32_t fd) {
    const PortEntry *entry = FindEntry(right->snapshot, fd);
    if (entry == nullptr) {
        return StatInode(right, fd);
    }
    if (entry->inode != 0) {
        return entry->inode;
    }
    // Without an inode the whole link text is kept.
    std::string_view linkText = KeptText(right->snapshot, *entry);
    if (linkText.starts_with(kAnonPrefix) && linkText != kEpollText) {
        return AnonKindInode(right, *entry);
    }
    return StatInode(right, fd);
}

int DiagSocket(TaskRight *right) {
    WideCache &wide = right->wide;
    if (!wide.diagOpened) {
        wide.diagOpened = true;
        // Without the privilege to enter the target's namespace this fails,
        // and its unix and TCP sockets are read as the text tables allow.
        wide.diag.Reset(OpenSockDiagFor(right->pidDirFd));
    }
    return wide.diag.get();
}

// The rest of a failed dump may still be queued on the socket: no later dump
// may read it as its own.
void DropDiagSocket(TaskRight *right) {
    right->wide.diag.Reset(-1);
}

void LoadUnix(TaskRight *right) {
    WideCache &wide = right->wide;
    if (wide.unixLoaded) {
        return;
    }
    wide.unixLoaded = true;
    int socketFd = DiagSocket(right);
    if (socketFd < 0) {
        return;
    }
    // Only the listed sockets are kept from the dump of the whole namespace.
    std::vector<uint64_t> inodes;
    for (const PortEntry &entry : right->snapshot.entries) {
        if (entry.kind == FdKind::Socket) {
            inodes.push_back(entry.inode);
        }
    }
    std::sort(inodes.begin(), inodes.end());
    inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
    wide.unixQueues.reserve(inodes.size());
    for (uint64_t inode : inodes) {
        wide.unixQueues.push_back(WantedUnixSocket{inode, UnixQueue{}, false});
    }
    if (QueryWantedUnixQueues(socketFd, &wide.unixQueues) != 0) {
        DropDiagSocket(right);
    }
}

void ReadTable(TaskRight *right, const char *path) {
    WideCache &wide = right->wide;
    // A table may be missing (no IPv6, no UDP-Lite); its sockets then show no queue.
    ReadLinesAt(right->pidDirFd, path, true, &wide.scratch,
                [&wide](std::string_view lines) { ParseNetTable(lines, &wide.inet); });
}

// TCP of one family: the inet_diag dump, which alone has a listener's
// backlog limit; the text table where there is no sock_diag socket.
void ReadTcp(TaskRight *right, uint8_t family, const char *table) {
    WideCache &wide = right->wide;
    int socketFd = DiagSocket(right);
    if (socketFd >= 0) {
        // The unix dump ran on this socket and knows every listed socket it
        // has: only the rest is kept from the TCP dumps.
        if (wide.tcp.empty()) {
            for (const WantedUnixSocket &socket : wide.unixQueues) {
                if (!socket.known) {
                    wide.tcp.push_back(WantedInetSocket{socket.inode, InetDiagQueue{}, false});
                }
            }
        }
        if (QueryWantedInetQueues(socketFd, family, IPPROTO_TCP, &wide.tcp) == 0) {
            return;
        }
        DropDiagSocket(right);
    }
    ReadTable(right, table);
}

constexpr const char *kDatagramTables[] = {"net/udp", "net/udp6", "net/udplite", "net/udplite6"};
constexpr size_t kSources = 2 + std::size(kDatagramTables);

// Reads the next source not read yet; false when all are. Each TCP read
// walks the whole connection hash of the namespace (milliseconds on a large
// machine), so sources are read one at a time, only while a socket is still
// unaccounted for.
bool ReadNextSource(TaskRight *right) {
    WideCache &wide = right->wide;
    if (wide.inetTablesRead == kSources) {
        return false;
    }
    size_t source = wide.inetTablesRead++;
    if (source == 0) {
        ReadTcp(right, AF_INET, "net/tcp");
    } else if (source == 1) {
        ReadTcp(right, AF_INET6, "net/tcp6");
    } else {
        ReadTable(right, kDatagramTables[source - 2]);
    }
    return true;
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
            wide.writers.emplace_back(DeviceOf(right->snapshot, entry), entry.inode);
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
    const WideCache &wide = right->wide;
    const auto &watched = wide.watched;
    auto first =
        std::lower_bound(watched.begin(), watched.end(), fd,
                         [&wide](uint32_t i, uint32_t value) { return wide.members[i] < value; });
    auto last = std::upper_bound(first, watched.end(), fd, [&wide](uint32_t value, uint32_t i) {
        return value < wide.members[i];
    });
    if (first == last) {
        return 0;
    }
    // A set keeps the number given at registration: after dup and close, or
    // in a set passed from another process, it may now denote another file.
    // Only the inode tells; where the kernel names none, the number decides.
    uint64_t inode = CurrentInode(right, fd);
    return static_cast<uint32_t>(std::count_if(first, last, [&wide, inode](uint32_t i) {
        return wide.memberInodes[i] == 0 || wide.memberInodes[i] == inode;
    }));
}

bool SocketQueueOf(TaskRight *right, uint64_t inode, uint32_t *msgcount, uint32_t *qlimit) {
    // Unix sockets first: their dump is cheap, and a socket found there spares
    // the TCP walks.
    LoadUnix(right);
    WideCache &wide = right->wide;
    auto socket = std::lower_bound(
        wide.unixQueues.begin(), wide.unixQueues.end(), inode,
        [](const WantedUnixSocket &known, uint64_t value) { return known.inode < value; });
    if (socket != wide.unixQueues.end() && socket->inode == inode && socket->known) {
        *msgcount = socket->queue.rqueue;
        if (socket->queue.state == kUnixListening) {
            *qlimit = socket->queue.wqueue;
        }
        return true;
    }
    do {
        auto tcp = std::lower_bound(
            wide.tcp.begin(), wide.tcp.end(), inode,
            [](const WantedInetSocket &known, uint64_t value) { return known.inode < value; });
        if (tcp != wide.tcp.end() && tcp->inode == inode && tcp->known) {
            *msgcount = tcp->queue.rqueue;
            if (tcp->queue.state == kTcpListening) {
                *qlimit = tcp->queue.wqueue;
            }
            return true;
        }
        // The text tables have no backlog limit (a listener's tx_queue is 0):
        // only the unread bytes or pending connections.
        if (auto it = wide.inet.find(inode); it != wide.inet.end()) {
            *msgcount = it->second.rxQueue;
            return true;
        }
    } while (ReadNextSource(right));
    return false;
}

bool HasWriteEnd(TaskRight *right, const PortEntry &entry) {
    if (!IsPipeOrFifo(entry.kind)) {
        return false;
    }
    ListWriters(right);
    return std::binary_search(right->wide.writers.begin(), right->wide.writers.end(),
                              std::make_pair(DeviceOf(right->snapshot, entry), entry.inode));
}

} // namespace linuxkernel
