// Sockets ("socket:[inode]"). An answer counts only when a source names the
// listed socket's inode: a socket that no source of a reachable network
// namespace knows (an unbound netlink socket, a vsock socket, whose dump has
// no queue, one of a namespace nothing reaches any more, a socket closed
// since) has no status, never 0.
#include "kernel/linux/kinds/socket.h"

#include "kernel/linux/ends/rules.h"
#include "kernel/linux/netlink/tcp_peer.h"
#include "kernel/linux/netlink/unix_diag.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/session.h"

#include <algorithm>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace linuxkernel {
namespace {

bool IsSocket(const PortEntry &entry) {
    return &KindAt(entry.kind) == &kSocketKind;
}

// The namespace of the target as it is now, told once per listing.
uint64_t SpaceOf(TargetSession *right) {
    SocketState &sockets = right->kinds.Get<SocketState>();
    if (!sockets.spaceTold) {
        sockets.spaceTold = true;
        struct stat link {};
        // Following the ns link needs ptrace-read access to the target.
        if (fstatat(right->pidDirFd, "ns/net", &link, 0) == 0) {
            sockets.spaceInode = link.st_ino;
        }
    }
    return sockets.spaceInode;
}

// The figures of a socket as a source gave them. For a listener whose limit
// that source does not have: *limitMissing set, or false without it.
bool Answer(const SourceSocket &socket, bool limitKnown, uint32_t *msgcount, uint32_t *qlimit,
            bool *limitMissing) {
    if (socket.queue.state == kListening && !limitKnown) {
        if (limitMissing == nullptr) {
            return false;
        }
        *limitMissing = true;
    } else if (socket.queue.state == kListening) {
        *qlimit = socket.queue.wqueue;
    }
    *msgcount = socket.queue.rqueue;
    return true;
}

kern_return_t SocketStatus(TargetSession *right, const PortEntry &entry,
                           mach_port_status_t *status) {
    bool limitMissing = false;
    if (!SocketQueueOf(right, entry.inode, &status->mps_msgcount, &status->mps_qlimit,
                       &limitMissing)) {
        return KERN_FAILURE;
    }
    // A listener that only a text table knows: its pending connections are
    // there (rx_queue), its backlog limit is not, and that cell alone says so.
    if (limitMissing) {
        right->statusUnknown.fields |= PORT_STATUS_UNKNOWN_QLIMIT;
    }
    return KERN_SUCCESS;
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
std::vector<uint64_t> DeadSockets(TargetSession *right, std::vector<uint64_t> inodes) {
    std::vector<uint64_t> dead;
    // A table without sockets makes no sock_diag socket.
    int socketFd = inodes.empty() ? -1 : DiagSocket(right);
    if (socketFd < 0) {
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

void MarkDeadSockets(TargetSession *right) {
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

bool SocketFileId(TargetSession *right, const PortEntry &entry, FileId *id) {
    *id = FileId{SharedDevice(*right, entry, &right->kinds.Get<SocketState>().sockfsDevice),
                 entry.inode};
    return true;
}

} // namespace

bool SocketQueueOf(TargetSession *right, uint64_t inode, uint32_t *msgcount, uint32_t *qlimit,
                   bool *limitMissing) {
    bool limitKnown = false;
    NetDumpSet *shared = SharedNetDumps();
    // An inode names one socket on the whole machine, whatever its namespace:
    // what an earlier target's sources read answers without telling this
    // target's namespace (a look at its ns link per target).
    if (shared != nullptr) {
        for (const auto &read : shared->spaces) {
            if (const SourceSocket *socket = FindReadSocket(*read, inode, &limitKnown)) {
                return Answer(*socket, limitKnown, msgcount, qlimit, limitMissing);
            }
        }
    }
    uint64_t space = SpaceOf(right);
    NetDumpSet *set =
        shared != nullptr && space != 0 ? shared : &right->kinds.Get<SocketState>().own;
    NetDumps *dumps = DumpsOf(set, space);
    NetPlace place{right->pidDirFd, -1};
    do {
        if (const SourceSocket *socket = FindReadSocket(*dumps, inode, &limitKnown)) {
            return Answer(*socket, limitKnown, msgcount, qlimit, limitMissing);
        }
    } while (ReadNextSocketSource(dumps, place, &right->scratch));
    // A socket made before its process moved to another namespace lives on
    // in the old one. Where the target's own namespace cannot be told, the
    // others cannot be told from it either.
    if (space == 0) {
        return false;
    }
    const SourceSocket *socket =
        FindElsewhere(set, space, inode, ProcRootDir(right), &right->scratch, &limitKnown);
    return socket != nullptr && Answer(*socket, limitKnown, msgcount, qlimit, limitMissing);
}

const FdKindOps kSocketKind{
    .name = "socket",
    .byText = SocketText,
    .inodePrefix = "socket:[",
    .rights = MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE,
    .receiveStatus = SocketStatus,
    .markDeadNames = MarkDeadSockets,
    .fileId = SocketFileId,
    .otherEnds = SocketEnds,
    .scanned = SocketScanned,
};

} // namespace linuxkernel
