// Unix sockets: the peer socket that sock_diag names, and its holders. A
// client whose connection waits in a listener's queue has that listener as
// its other end; a listener has the clients of its pending connections.
#include "kernel/linux/ends/rules.h"
#include "kernel/linux/netlink/unix_peer_dump.h"

#include <cstdint>
#include <sys/socket.h>
#include <unordered_map>

namespace linuxkernel {
namespace {

// The unix dump of every namespace, read when a row first needs it.
struct UnixSockets : Slot {
    bool read = false;
    std::unordered_map<uint64_t, UnixPeer> byInode;
    std::unordered_map<uint64_t, uint64_t> pendingListener; // waiting client -> listener
};

const UnixSockets &ReadUnixSockets(EndpointScan *scan) {
    UnixSockets &sockets = scan->rules.Get<UnixSockets>();
    if (sockets.read) {
        return sockets;
    }
    sockets.read = true;
    // Nearly every socket a dump names is a scanned one: room for them at
    // once, not a table rebuilt as it grows.
    sockets.byInode.reserve(scan->entries.size());
    for (const NetSpace &space : scan->spaces) {
        if (space.diag.get() < 0 || QueryUnixPeers(space.diag.get(), &sockets.byInode) != 0) {
            scan->dumpsFailed++;
        }
    }
    for (const auto &[inode, socket] : sockets.byInode) {
        for (uint64_t pending : socket.pending) {
            sockets.pendingListener[pending] = inode;
        }
    }
    return sockets;
}

const char *TypeWord(uint8_t type) {
    switch (type) {
    case SOCK_STREAM:
        return "stream";
    case SOCK_DGRAM:
        return "dgram";
    case SOCK_SEQPACKET:
        return "seqpacket";
    default:
        return "socket";
    }
}

const char *StateWord(uint8_t state) {
    switch (state) {
    case 1:
        return "connected";
    case 2:
        return "connecting";
    case 7:
        return "unconnected";
    case 10:
        return "listening";
    default:
        return "state?";
    }
}

// A bound name as ss shows it: the path up to its terminating NUL, which the
// kernel keeps, or "@" for the NUL that starts an abstract name (all of whose
// bytes count).
std::string NameText(const std::string &name) {
    if (!name.empty() && name[0] == '\0') {
        return "@" + name.substr(1);
    }
    return name.substr(0, name.find('\0'));
}

void AddSocketHolders(EndsQuery *query, uint64_t inode) {
    ForEachHolder(query->scan, KindIndex(kSocketKind), 0, inode,
                  [query](const ScanEntry &holder) { AddHolder(query, holder); });
}

const UnixPeer *Find(const UnixSockets &sockets, uint64_t inode) {
    auto it = sockets.byInode.find(inode);
    return it == sockets.byInode.end() ? nullptr : &it->second;
}

} // namespace

bool UnixEnds(EndsQuery *query) {
    EndpointScan *scan = query->scan;
    const UnixSockets &sockets = ReadUnixSockets(scan);
    const UnixPeer *socket = Find(sockets, query->entry->inode);
    if (socket == nullptr) {
        return false;
    }
    query->denotes = std::string("unix ") + TypeWord(socket->type) + " " + StateWord(socket->state);
    if (!socket->name.empty()) {
        query->denotes += " local " + NameText(socket->name);
    }
    const UnixPeer *peer = socket->peer != 0 ? Find(sockets, socket->peer) : nullptr;
    if (peer != nullptr && !peer->name.empty()) {
        query->denotes += " remote " + NameText(peer->name);
    }
    if (socket->peer != 0) {
        AddSocketHolders(query, socket->peer);
    }
    // Until it is accepted, a connection's server side has no inode: the
    // client's peer reads 0 and the listener lists the client.
    auto listener = sockets.pendingListener.find(query->entry->inode);
    if (listener != sockets.pendingListener.end()) {
        AddSocketHolders(query, listener->second);
    }
    for (uint64_t client : socket->pending) {
        if (client != 0) {
            AddSocketHolders(query, client);
        }
    }
    if (socket->peer != 0 || !socket->pending.empty() ||
        listener != sockets.pendingListener.end()) {
        query->unreadable = scan->unreadable;
    }
    return true;
}

} // namespace linuxkernel
