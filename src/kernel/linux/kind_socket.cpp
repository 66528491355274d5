// Sockets ("socket:[inode]"). An answer counts only when a source names the
// listed socket's inode: a socket that no source of the target's current
// network namespace knows (one made in a namespace the process has left, a
// netlink or packet socket, a socket closed since) has no status, never 0.
#include "kernel/linux/kind_socket.h"

#include "kernel/linux/endpoint_rules.h"
#include "kernel/linux/inet_diag.h"
#include "kernel/linux/kind_table.h"
#include "kernel/linux/proc_text.h"
#include "kernel/linux/task_right.h"
#include "kernel/linux/tcp_peer.h"
#include "kernel/linux/unix_diag.h"

#include <algorithm>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace linuxkernel {
namespace {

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
    SocketState &sockets = right->kinds.socket;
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
    SocketState &sockets = right->kinds.socket;
    // A table may be missing (no IPv6, no UDP-Lite); its sockets then show no queue.
    ReadLinesAt(right->pidDirFd, path, true, &right->scratch,
                [&sockets](std::string_view lines) { ParseNetTable(lines, &sockets.tableQueues); });
}

// TCP of one family: the inet_diag dump, which alone has a listener's
// backlog limit; the text table where there is no sock_diag socket.
void ReadTcp(TaskRight *right, uint8_t family, const char *table) {
    SocketState &sockets = right->kinds.socket;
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
    SocketState &sockets = right->kinds.socket;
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
    if (SocketQueueOf(right, entry.inode, &status->mps_msgcount, &status->mps_qlimit)) {
        return KERN_SUCCESS;
    }
    // A listener that only a text table knows: its pending connections are
    // there (rx_queue), its backlog limit is not, and that cell alone says so.
    const auto &table = right->kinds.socket.tableQueues;
    if (auto it = table.find(entry.inode); it != table.end() && it->second.state == kListening) {
        status->mps_msgcount = it->second.rxQueue;
        right->statusUnknown.fields |= PORT_STATUS_UNKNOWN_QLIMIT;
        return KERN_SUCCESS;
    }
    return KERN_FAILURE;
}

// A TCP socket in CLOSE_WAIT has had its peer's FIN: the peer sends no
// more, but may still receive (a half-close). Its send right is dead only
// when the kernel shows the peer's own end gone: an orphan that no process
// holds, or, for a loopback peer (which can only be in this namespace), no
// socket with its addresses at all.
bool TcpPeerGone(int socketFd, const CloseWaitSocket &socket, bool *failed) {
    TcpPeer peer = TcpPeer::Held;
    if (LookupTcpPeer(socketFd, socket, &peer) != 0) {
        *failed = true;
        return false;
    }
    return peer == TcpPeer::Closed || (peer == TcpPeer::Absent && RemoteIsLoopback(socket));
}

// The listed sockets whose send right is dead, ascending by inode: unix
// ones from one dump of the connected unix sockets, TCP ones in CLOSE_WAIT
// from two dumps that the kernel limits to that state, then one lookup of
// each one's peer. Without a sock_diag socket for the namespace: none.
std::vector<uint64_t> DeadSockets(TaskRight *right, std::vector<uint64_t> inodes) {
    std::vector<uint64_t> dead;
    int socketFd = DiagSocket(right);
    if (inodes.empty() || socketFd < 0) {
        return dead;
    }
    std::vector<WantedSocket> connected;
    connected.reserve(inodes.size());
    for (uint64_t inode : inodes) {
        connected.push_back(WantedSocket{inode, SocketQueue{}, false});
    }
    if (QueryUnixPeersGone(socketFd, WantedSink(&connected)) != 0) {
        DropDiagSocket(right);
        return dead;
    }
    std::vector<uint64_t> others;
    for (const WantedSocket &socket : connected) {
        if (!socket.known) {
            others.push_back(socket.inode);
        } else if (socket.queue.peerGone) {
            dead.push_back(socket.inode);
        }
    }
    std::vector<CloseWaitSocket> closeWait;
    for (uint8_t family : {AF_INET, AF_INET6}) {
        if (others.empty()) {
            break;
        }
        if (QueryCloseWait(socketFd, family, others, &closeWait) != 0) {
            DropDiagSocket(right);
            return dead;
        }
    }
    bool failed = false;
    for (const CloseWaitSocket &socket : closeWait) {
        if (!failed && TcpPeerGone(socketFd, socket, &failed)) {
            dead.push_back(socket.inode);
        }
    }
    if (failed) {
        DropDiagSocket(right);
    }
    std::sort(dead.begin(), dead.end());
    return dead;
}

void MarkDeadSockets(TaskRight *right) {
    std::vector<uint64_t> inodes;
    for (const PortEntry &entry : right->snapshot.entries) {
        if (IsSocket(entry) && (entry.type & MACH_PORT_TYPE_SEND) != 0) {
            inodes.push_back(entry.inode);
        }
    }
    std::sort(inodes.begin(), inodes.end());
    inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
    std::vector<uint64_t> dead = DeadSockets(right, std::move(inodes));
    if (dead.empty()) {
        return;
    }
    for (PortEntry &entry : right->snapshot.entries) {
        if (IsSocket(entry) && (entry.type & MACH_PORT_TYPE_SEND) != 0 &&
            std::binary_search(dead.begin(), dead.end(), entry.inode)) {
            entry.type = (entry.type & ~MACH_PORT_TYPE_SEND) | MACH_PORT_TYPE_DEAD_NAME;
        }
    }
}

bool SocketText(std::string_view link) {
    return link.starts_with("socket:[");
}

bool SocketIdentity(TaskRight *right, const PortEntry &entry, FileId *id) {
    *id = FileId{SharedDevice(*right, entry, &right->kinds.socket.sockfsDevice), entry.inode};
    return true;
}

} // namespace

bool SocketQueueOf(TaskRight *right, uint64_t inode, uint32_t *msgcount, uint32_t *qlimit) {
    // Unix sockets first: their dump is cheap, and a socket found there spares
    // the TCP walks.
    ReadUnix(right);
    SocketState &sockets = right->kinds.socket;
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
    .markDeadNames = MarkDeadSockets,
    .identity = SocketIdentity,
    .otherEnds = SocketEnds,
};

} // namespace linuxkernel
