#include "kernel/linux/proc/socket_sources.h"

#include "kernel/linux/netlink/inet_diag.h"
#include "kernel/linux/netlink/net_namespace.h"
#include "kernel/linux/netlink/netlink_diag.h"
#include "kernel/linux/netlink/packet_diag.h"
#include "kernel/linux/netlink/unix_diag.h"
#include "kernel/linux/proc/net_table.h"
#include "kernel/linux/proc/proc_text.h"
#include "kernel/linux/proc/rmem_table.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <unordered_map>

namespace linuxkernel {
namespace {

enum class Dump : uint8_t { None, Unix, Inet, Netlink, Packet };
enum class Table : uint8_t { None, Inet, Rmem };

struct SocketSource {
    const char *path; // of the table, under /proc/PID
    int protocol;
    Dump dump;
    uint8_t family;
    Table table; // where there is no dump, or the dump failed
};

// In the order they are read: unix sockets first (their dump is cheap, and
// most processes have no other), then the families by how common they are.
// Each TCP dump walks the namespace's whole connection hash. Ping sockets and
// UDP have their tables; vsock's dump has no queue, so it is not read.
constexpr SocketSource kSources[] = {
    {nullptr, 0, Dump::Unix, AF_UNIX, Table::None},
    {"net/tcp", IPPROTO_TCP, Dump::Inet, AF_INET, Table::Inet},
    {"net/tcp6", IPPROTO_TCP, Dump::Inet, AF_INET6, Table::Inet},
    {"net/udp", 0, Dump::None, 0, Table::Inet},
    {"net/udp6", 0, Dump::None, 0, Table::Inet},
    {"net/udplite", 0, Dump::None, 0, Table::Inet},
    {"net/udplite6", 0, Dump::None, 0, Table::Inet},
    {"net/netlink", 0, Dump::Netlink, AF_NETLINK, Table::Rmem},
    {"net/packet", 0, Dump::Packet, AF_PACKET, Table::Rmem},
    {"net/raw", IPPROTO_RAW, Dump::Inet, AF_INET, Table::Inet},
    {"net/raw6", IPPROTO_RAW, Dump::Inet, AF_INET6, Table::Inet},
    {"net/icmp", 0, Dump::None, 0, Table::Inet},
    {"net/icmp6", 0, Dump::None, 0, Table::Inet},
    {nullptr, IPPROTO_MPTCP, Dump::Inet, AF_INET, Table::None},
    {nullptr, IPPROTO_MPTCP, Dump::Inet, AF_INET6, Table::None},
};

void StoreEvery(void *target, uint64_t inode, const SocketQueue &queue) {
    static_cast<std::vector<SourceSocket> *>(target)->push_back(SourceSocket{inode, queue});
}

int DiagOf(NetDumps *dumps, const NetPlace &place) {
    if (!dumps->diagOpened) {
        dumps->diagOpened = true;
        int fd = -1;
        if (place.procPidDirFd >= 0) {
            fd = OpenSockDiagFor(place.procPidDirFd);
        } else if (place.namespaceFd >= 0) {
            fd = OpenSockDiagIn(place.namespaceFd);
        }
        dumps->diag.Reset(fd);
    }
    return dumps->diag.get();
}

int RunDump(const SocketSource &source, int diag, std::vector<SourceSocket> *sockets) {
    QueueSink sink{StoreEvery, sockets};
    switch (source.dump) {
    case Dump::Unix:
        return QueryUnixQueues(diag, sink);
    case Dump::Inet:
        return QueryInetQueues(diag, source.family, source.protocol, sink);
    case Dump::Netlink:
        return QueryNetlinkQueues(diag, sink);
    case Dump::Packet:
        return QueryPacketQueues(diag, sink);
    case Dump::None:
        break;
    }
    return ENOENT;
}

// The dump of the source into read; false when there is none to be had
// (ENOENT where the kernel has no handler for the family). A failed dump may
// leave the rest of its answer queued: its socket serves nothing after it.
bool ReadDump(const SocketSource &source, NetDumps *dumps, const NetPlace &place,
              SourceRead *read) {
    int diag = source.dump == Dump::None ? -1 : DiagOf(dumps, place);
    if (diag < 0) {
        return false;
    }
    int err = RunDump(source, diag, &read->sockets);
    if (err != 0) {
        read->sockets.clear();
        return false;
    }
    read->limitKnown = true;
    return true;
}

// The text table of the source into read. A table may be missing (no IPv6,
// no UDP-Lite); its sockets then stay unaccounted for.
void ReadTable(const SocketSource &source, const NetPlace &place, std::string *scratch,
               SourceRead *read) {
    if (source.table == Table::None || place.procPidDirFd < 0) {
        return;
    }
    read->limitKnown = false;
    if (source.table == Table::Inet) {
        std::unordered_map<uint64_t, NetQueue> rows;
        ReadLinesAt(place.procPidDirFd, source.path, true, scratch,
                    [&rows](std::string_view lines) { ParseNetTable(lines, &rows); });
        read->sockets.reserve(rows.size());
        for (const auto &[inode, row] : rows) {
            read->sockets.push_back(SourceSocket{inode, {row.rxQueue, row.txQueue, row.state}});
        }
        return;
    }
    std::unordered_map<uint64_t, uint32_t> rows;
    ReadLinesAt(place.procPidDirFd, source.path, true, scratch,
                [&rows](std::string_view lines) { ParseRmemTable(lines, &rows); });
    read->sockets.reserve(rows.size());
    for (const auto &[inode, rmem] : rows) {
        read->sockets.push_back(SourceSocket{inode, {rmem, 0, 0}});
    }
}

bool ByInode(const SourceSocket &a, const SourceSocket &b) {
    return a.inode < b.inode;
}

} // namespace

const size_t kSocketSourceCount = std::size(kSources);

bool ReadNextSocketSource(NetDumps *dumps, const NetPlace &place, std::string *scratch) {
    if (dumps->sourcesRead >= kSocketSourceCount) {
        return false;
    }
    const SocketSource &source = kSources[dumps->sourcesRead];
    SourceRead read{};
    try {
        if (!ReadDump(source, dumps, place, &read)) {
            ReadTable(source, place, scratch, &read);
        }
        // A socket that two chains list (a netlink socket bound and in a group) counts once.
        std::stable_sort(read.sockets.begin(), read.sockets.end(), ByInode);
        read.sockets.erase(std::unique(read.sockets.begin(), read.sockets.end(),
                                       [](const SourceSocket &a, const SourceSocket &b) {
                                           return a.inode == b.inode;
                                       }),
                           read.sockets.end());
        if (!read.sockets.empty()) {
            dumps->reads.push_back(std::move(read));
        }
    } catch (const std::bad_alloc &) {
        dumps->diag.Reset(-1);
        dumps->diagOpened = false;
        throw;
    }
    dumps->sourcesRead++;
    // The sock_diag socket is made again for the next source (at most once
    // per source and namespace in a run): one kept open between targets
    // would be a descriptor of the tool's own when it lists itself.
    dumps->diag.Reset(-1);
    dumps->diagOpened = false;
    return true;
}

const SourceSocket *FindReadSocket(const NetDumps &dumps, uint64_t inode, bool *limitKnown) {
    for (const SourceRead &read : dumps.reads) {
        auto it = std::lower_bound(read.sockets.begin(), read.sockets.end(),
                                   SourceSocket{inode, {}}, ByInode);
        if (it != read.sockets.end() && it->inode == inode) {
            *limitKnown = read.limitKnown;
            return &*it;
        }
    }
    return nullptr;
}

const std::vector<SourceSocket> *UnixPeersOf(NetDumps *dumps, int diag) {
    if (!dumps->unixPeersRead) {
        std::vector<SourceSocket> peers;
        if (QueryUnixPeersGone(diag, QueueSink{StoreEvery, &peers}) != 0) {
            return nullptr;
        }
        std::sort(peers.begin(), peers.end(),
                  [](const SourceSocket &a, const SourceSocket &b) { return a.inode < b.inode; });
        dumps->unixPeers = std::move(peers);
        dumps->unixPeersRead = true;
    }
    return &dumps->unixPeers;
}

} // namespace linuxkernel
