// Sockets ("socket:[inode]"). An answer counts only when a source names the
// listed socket's inode: a socket that no source of the target's current
// network namespace knows (one made in a namespace the process has left, a
// netlink or packet socket, a socket closed since) has no status, never 0.
#include "kernel/linux/kind_socket.h"

#include "kernel/linux/endpoint_rules.h"
#include "kernel/linux/inet_diag.h"
#include "kernel/linux/kind_table.h"
#include "kernel/linux/net_table.h"
#include "kernel/linux/proc_text.h"
#include "kernel/linux/sock_diag.h"
#include "kernel/linux/task_right.h"
#include "kernel/linux/unix_diag.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unordered_map>
#include <vector>

namespace linuxkernel {
namespace {

struct SocketState : Slot {
    bool unixRead = false;
    std::vector<WantedSocket> unixQueues; // every listed socket, ascending by inode
    // The listed sockets the unix dump did not know, as the TCP dumps gave them.
    std::vector<WantedSocket> tcpQueues;
    // Rows of the text tables: TCP where there is no sock_diag socket, UDP, UDP-Lite.
    std::unordered_map<uint64_t, NetQueue> tableQueues;
    size_t sourcesRead = 0; // of the TCP and datagram sources, in turn
    uint64_t sockfsDevice = 0;
};

bool IsSocket(const PortEntry &entry) {
    return &KindAt(entry.kind) == &kSocketKind;
}

const WantedSocket *Known(const std::vector<WantedSocket> &sockets, uint64_t inode) {
    auto it = std::lower_bound(
        sockets.begin(), sockets.end(), inode,
        [](const WantedSocket &socket, uint64_t value) { return socket.inode < value; });
    return it != sockets.end() && it->inode == inode && it->known ? &*it : nullptr;
}

void ReadUnix(TaskRight *right) {
    SocketState &sockets = right->kinds.Get<SocketState>();
    if (sockets.unixRead) {
        return;
    }
    sockets.unixRead = true;
    std::vector<uint64_t> inodes;
    for (const PortEntry &entry : right->snapshot.entries) {
        if (IsSocket(entry)) {
            inodes.push_back(entry.inode);
        }
    }
    std::sort(inodes.begin(), inodes.end());
    inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
    sockets.unixQueues.reserve(inodes.size());
    for (uint64_t inode : inodes) {
        sockets.unixQueues.push_back(WantedSocket{inode, SocketQueue{}, false});
    }
    int socketFd = DiagSocket(right);
    if (socketFd >= 0 && QueryUnixQueues(socketFd, WantedSink(&sockets.unixQueues)) != 0) {
        DropDiagSocket(right);
    }
}

void ReadTable(TaskRight *right, const char *path) {
    SocketState &sockets = right->kinds.Get<SocketState>();
    // A table may be missing (no IPv6, no UDP-Lite); its sockets then show no queue.
    ReadLinesAt(right->pidDirFd, path, true, &right->scratch,
                [&sockets](std::string_view lines) { ParseNetTable(lines, &sockets.tableQueues); });
}

// TCP of one family: the inet_diag dump, which alone has a listener's
// backlog limit; the text table where there is no sock_diag socket.
void ReadTcp(TaskRight *right, uint8_t family, const char *table) {
    SocketState &sockets = right->kinds.Get<SocketState>();
    int socketFd = DiagSocket(right);
    if (socketFd >= 0) {
        // The unix dump knows every listed unix socket: only the rest is
        // kept from the TCP dumps.
        if (sockets.tcpQueues.empty()) {
            for (const WantedSocket &socket : sockets.unixQueues) {
                if (!socket.known) {
                    sockets.tcpQueues.push_back(WantedSocket{socket.inode, SocketQueue{}, false});
                }
            }
        }
        if (QueryInetQueues(socketFd, family, IPPROTO_TCP, WantedSink(&sockets.tcpQueues)) == 0) {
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
    SocketState &sockets = right->kinds.Get<SocketState>();
    if (sockets.sourcesRead == kSources) {
        return false;
    }
    size_t source = sockets.sourcesRead++;
    if (source == 0) {
        ReadTcp(right, AF_INET, "net/tcp");
    } else if (source == 1) {
        ReadTcp(right, AF_INET6, "net/tcp6");
    } else {
        ReadTable(right, kDatagramTables[source - 2]);
    }
    return true;
}

kern_return_t SocketStatus(TaskRight *right, const PortEntry &entry, mach_port_status_t *status) {
    return SocketQueueOf(right, entry.inode, &status->mps_msgcount, &status->mps_qlimit)
               ? KERN_SUCCESS
               : KERN_FAILURE;
}

bool SocketText(std::string_view link) {
    return link.starts_with("socket:[");
}

bool SocketFileId(TaskRight *right, const PortEntry &entry, FileId *id) {
    *id = FileId{SharedDevice(*right, entry, &right->kinds.Get<SocketState>().sockfsDevice),
                 entry.inode};
    return true;
}

} // namespace

bool SocketQueueOf(TaskRight *right, uint64_t inode, uint32_t *msgcount, uint32_t *qlimit) {
    // Unix sockets first: their dump is cheap, and a socket found there spares
    // the TCP walks.
    ReadUnix(right);
    SocketState &sockets = right->kinds.Get<SocketState>();
    if (const WantedSocket *socket = Known(sockets.unixQueues, inode)) {
        *msgcount = socket->queue.rqueue;
        if (socket->queue.state == kListening) {
            *qlimit = socket->queue.wqueue;
        }
        return true;
    }
    do {
        if (const WantedSocket *socket = Known(sockets.tcpQueues, inode)) {
            *msgcount = socket->queue.rqueue;
            if (socket->queue.state == kListening) {
                *qlimit = socket->queue.wqueue;
            }
            return true;
        }
        // The text tables have no backlog limit (a listener's tx_queue is 0),
        // so a listener found only there has no status.
        if (auto it = sockets.tableQueues.find(inode); it != sockets.tableQueues.end()) {
            *msgcount = it->second.rxQueue;
            return it->second.state != kListening;
        }
    } while (ReadNextSource(right));
    return false;
}

const FdKindOps kSocketKind{
    .name = "socket",
    .byText = SocketText,
    .inodePrefix = "socket:[",
    .rights = MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE,
    .receiveStatus = SocketStatus,
    .fileId = SocketFileId,
    .otherEnds = SocketEnds,
    .scanned = SocketScanned,
};

} // namespace linuxkernel
