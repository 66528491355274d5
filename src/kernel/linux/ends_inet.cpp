// TCP and UDP: the socket in the same network namespace whose local and
// remote addresses are this one's swapped (for UDP also the socket bound at
// the remote address without a peer of its own), and its holders; when none
// is on this machine, the remote address.
#include "kernel/linux/endpoint_rules.h"
#include "kernel/linux/inet_ends.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <tuple>
#include <vector>

namespace linuxkernel {
namespace {

// Sockets that can be each other's ends share namespace, protocol and
// family, and one's local port is the other's remote port.
std::tuple<uint32_t, uint8_t, uint8_t, uint16_t> PortKey(const InetEnd &socket) {
    return std::tuple(socket.space, socket.protocol, socket.family, socket.localPort);
}

// The TCP and UDP dumps of every namespace, read when a row first needs them.
struct InetSockets : Slot {
    bool read = false;
    std::vector<InetEnd> byInode; // sorted by inode
    std::vector<uint32_t> byPort; // indices by (space, protocol, family, local port)
};

const InetSockets &ReadInetSockets(EndpointScan *scan) {
    InetSockets &sockets = scan->rules.Get<InetSockets>();
    if (sockets.read) {
        return sockets;
    }
    sockets.read = true;
    scan->dumpsAsked = true;
    constexpr uint8_t kFamilies[] = {AF_INET, AF_INET6};
    constexpr uint8_t kProtocols[] = {IPPROTO_TCP, IPPROTO_UDP, IPPROTO_UDPLITE};
    for (size_t space = 0; space < scan->spaces.size(); space++) {
        int diag = scan->spaces[space].diag.get();
        bool failed = diag < 0;
        for (uint8_t protocol : kProtocols) {
            for (uint8_t family : kFamilies) {
                if (failed) {
                    break;
                }
                int err = QueryInetEnds(diag, family, protocol, static_cast<uint32_t>(space),
                                        &sockets.byInode);
                // A kernel without UDP-Lite answers ENOENT; it has no such sockets.
                failed = err != 0 && !(err == ENOENT && protocol == IPPROTO_UDPLITE);
            }
        }
        if (failed) {
            scan->dumpsFailed++;
        }
    }
    std::sort(sockets.byInode.begin(), sockets.byInode.end(),
              [](const InetEnd &a, const InetEnd &b) { return a.inode < b.inode; });
    sockets.byPort.resize(sockets.byInode.size());
    for (size_t i = 0; i < sockets.byPort.size(); i++) {
        sockets.byPort[i] = static_cast<uint32_t>(i);
    }
    const std::vector<InetEnd> &all = sockets.byInode;
    std::sort(sockets.byPort.begin(), sockets.byPort.end(),
              [&all](uint32_t a, uint32_t b) { return PortKey(all[a]) < PortKey(all[b]); });
    return sockets;
}

const InetEnd *Find(const InetSockets &sockets, uint64_t inode) {
    auto it = std::lower_bound(
        sockets.byInode.begin(), sockets.byInode.end(), inode,
        [](const InetEnd &socket, uint64_t value) { return socket.inode < value; });
    return it != sockets.byInode.end() && it->inode == inode ? &*it : nullptr;
}

size_t AddressBytes(const InetEnd &socket) {
    return socket.family == AF_INET6 ? 16 : 4;
}

bool IsWildcard(const InetEnd &socket, const uint8_t *address) {
    static const uint8_t kZero[16] = {};
    return memcmp(address, kZero, AddressBytes(socket)) == 0;
}

std::string AddressText(const InetEnd &socket, const uint8_t *address, uint16_t port) {
    char text[INET6_ADDRSTRLEN] = "?";
    inet_ntop(socket.family, address, text, sizeof text);
    std::string out = socket.family == AF_INET6 ? "[" + std::string(text) + "]" : text;
    return out + ":" + std::to_string(port);
}

const char *ProtocolWord(const InetEnd &socket) {
    bool six = socket.family == AF_INET6;
    switch (socket.protocol) {
    case IPPROTO_TCP:
        return six ? "tcp6" : "tcp";
    case IPPROTO_UDP:
        return six ? "udp6" : "udp";
    default:
        return six ? "udplite6" : "udplite";
    }
}

const char *StateWord(const InetEnd &socket) {
    if (socket.protocol != IPPROTO_TCP) {
        return socket.state == 1 ? "connected" : "unconnected";
    }
    static const char *const kStates[] = {
        "state?", "established", "syn-sent", "syn-recv",  "fin-wait-1", "fin-wait-2",  "time-wait",
        "closed", "close-wait",  "last-ack", "listening", "closing",    "new-syn-recv"};
    return socket.state < std::size(kStates) ? kStates[socket.state] : "state?";
}

// The socket at the other end of socket on this machine, or nullptr.
const InetEnd *OtherEnd(const InetSockets &sockets, const InetEnd &socket) {
    size_t bytes = AddressBytes(socket);
    const InetEnd *bound = nullptr;
    auto wanted = std::tuple(socket.space, socket.protocol, socket.family, socket.remotePort);
    auto first = std::lower_bound(sockets.byPort.begin(), sockets.byPort.end(), wanted,
                                  [&sockets](uint32_t index, const auto &key) {
                                      return PortKey(sockets.byInode[index]) < key;
                                  });
    for (auto it = first; it != sockets.byPort.end(); ++it) {
        const InetEnd &other = sockets.byInode[*it];
        if (PortKey(other) != wanted) {
            break;
        }
        if (&other == &socket) {
            continue;
        }
        bool atRemote = memcmp(other.local, socket.remote, bytes) == 0;
        if (atRemote && other.remotePort == socket.localPort &&
            memcmp(other.remote, socket.local, bytes) == 0) {
            return &other;
        }
        // A datagram goes to the socket bound there that has no peer.
        if (socket.protocol != IPPROTO_TCP && other.remotePort == 0 &&
            (atRemote || IsWildcard(other, other.local))) {
            bound = &other;
        }
    }
    return bound;
}

} // namespace

bool InetEnds(EndsQuery *query) {
    EndpointScan *scan = query->scan;
    const InetSockets &sockets = ReadInetSockets(scan);
    const InetEnd *socket = Find(sockets, query->entry->inode);
    if (socket == nullptr) {
        return false;
    }
    query->denotes = std::string(ProtocolWord(*socket)) + " " + StateWord(*socket) + " local " +
                     AddressText(*socket, socket->local, socket->localPort);
    if (socket->remotePort == 0) {
        return true; // listening or unconnected: no other end to look for
    }
    query->denotes += " remote " + AddressText(*socket, socket->remote, socket->remotePort);
    const InetEnd *other = OtherEnd(sockets, *socket);
    if (other == nullptr) {
        query->hasRemote = true;
        query->remote = AddressText(*socket, socket->remote, socket->remotePort);
        return true;
    }
    ForEachHolder(scan, KindIndex(kSocketKind), 0, other->inode,
                  [query](const ScanEntry &holder) { AddHolder(query, holder); });
    query->unreadable = scan->unreadable;
    return true;
}

} // namespace linuxkernel
