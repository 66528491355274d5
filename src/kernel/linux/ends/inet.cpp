// TCP and UDP: the socket in the same network namespace whose local and
// remote addresses are this one's swapped (for UDP also the socket bound at
// the remote address without a peer of its own), and its holders; when none
// is on this machine, the remote address. A connection that waits in a
// listener's accept queue has no descriptor yet: its client's end is the
// listener, and the listener's ends are its waiting clients, as for unix
// sockets. An IPv4 peer of a dual-stack socket is matched by the IPv4
// address that the socket's mapped one (::ffff:a.b.c.d) holds.
#include "kernel/linux/ends/rules.h"
#include "kernel/linux/netlink/inet_end_dump.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <tuple>
#include <vector>

namespace linuxkernel {
namespace {

bool IsMapped(const InetEnd &socket, const uint8_t *address) {
    static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return socket.family == AF_INET6 && memcmp(address, kPrefix, sizeof kPrefix) == 0;
}

// The family a socket is matched in: IPv4 for a dual-stack socket whose
// address is a mapped IPv4 one.
uint8_t KeyFamily(const InetEnd &socket) {
    return IsMapped(socket, socket.local) ? AF_INET : socket.family;
}

size_t KeyBytes(const InetEnd &socket) {
    return KeyFamily(socket) == AF_INET ? 4 : 16;
}

// Address (socket.local or socket.remote) as it is matched.
const uint8_t *KeyAddress(const InetEnd &socket, const uint8_t *address) {
    return KeyFamily(socket) == AF_INET && socket.family == AF_INET6 ? address + 12 : address;
}

// Sockets that can be each other's ends share namespace, protocol and
// family, and one's local port is the other's remote port.
using PortKeyType = std::tuple<uint32_t, uint8_t, uint8_t, uint16_t>;

PortKeyType PortKey(const InetEnd &socket) {
    return std::tuple(socket.space, socket.protocol, KeyFamily(socket), socket.localPort);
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

// Calls visit(other) for each socket with that key, in the port index.
template <typename Visit>
void ForEachAtPort(const InetSockets &sockets, const PortKeyType &key, Visit &&visit) {
    auto first = std::lower_bound(sockets.byPort.begin(), sockets.byPort.end(), key,
                                  [&sockets](uint32_t index, const PortKeyType &wanted) {
                                      return PortKey(sockets.byInode[index]) < wanted;
                                  });
    for (auto it = first; it != sockets.byPort.end(); ++it) {
        const InetEnd &other = sockets.byInode[*it];
        if (PortKey(other) != key) {
            return;
        }
        visit(other);
    }
}

bool SameAddress(const InetEnd &a, const uint8_t *addressOfA, const InetEnd &b,
                 const uint8_t *addressOfB) {
    return memcmp(KeyAddress(a, addressOfA), KeyAddress(b, addressOfB), KeyBytes(a)) == 0;
}

// The socket at the other end of socket on this machine, or nullptr. One
// that a descriptor holds comes before one that none does.
const InetEnd *OtherEnd(const InetSockets &sockets, const InetEnd &socket) {
    const InetEnd *held = nullptr;
    const InetEnd *unheld = nullptr;
    const InetEnd *bound = nullptr;
    auto key = std::tuple(socket.space, socket.protocol, KeyFamily(socket), socket.remotePort);
    ForEachAtPort(sockets, key, [&](const InetEnd &other) {
        if (&other == &socket || held != nullptr) {
            return;
        }
        bool atRemote = SameAddress(other, other.local, socket, socket.remote);
        if (atRemote && other.remotePort == socket.localPort &&
            SameAddress(other, other.remote, socket, socket.local)) {
            (other.inode != 0 ? held : unheld) = &other;
            return;
        }
        // A datagram goes to the socket bound there that has no peer.
        if (socket.protocol != IPPROTO_TCP && other.remotePort == 0 &&
            (atRemote || IsWildcard(other, other.local))) {
            bound = &other;
        }
    });
    return held != nullptr ? held : unheld != nullptr ? unheld : bound;
}

// A TCP connection that waits to be accepted: its server side has no
// descriptor, and its state is one a queued connection can have.
bool Waiting(const InetEnd &socket) {
    return socket.protocol == IPPROTO_TCP && socket.inode == 0 &&
           (socket.state == TCP_ESTABLISHED || socket.state == TCP_SYN_RECV ||
            socket.state == TCP_CLOSE_WAIT);
}

// The listeners that a waiting connection can be queued on: of its
// namespace, its family (the connection is made from the listener) and its
// port, bound at its address or else at the wildcard one, as the kernel
// prefers them. Several only where they share the port (SO_REUSEPORT).
std::vector<const InetEnd *> Listeners(const InetSockets &sockets, const InetEnd &waiting) {
    std::vector<const InetEnd *> best;
    int bestScore = 0;
    for (uint8_t family : {AF_INET, AF_INET6}) {
        auto key = std::tuple(waiting.space, waiting.protocol, family, waiting.localPort);
        ForEachAtPort(sockets, key, [&](const InetEnd &other) {
            if (other.state != TCP_LISTEN || other.family != waiting.family) {
                return;
            }
            int score = memcmp(other.local, waiting.local, AddressBytes(other)) == 0 ? 2
                        : IsWildcard(other, other.local)                             ? 1
                                                                                     : 0;
            if (score > bestScore) {
                best.clear();
                bestScore = score;
            }
            if (score != 0 && score == bestScore) {
                best.push_back(&other);
            }
        });
    }
    return best;
}

void AddSocketHolders(EndsQuery *query, uint64_t inode) {
    ForEachHolder(query->scan, KindIndex(kSocketKind), 0, inode,
                  [query](const ScanEntry &holder) { AddHolder(query, holder); });
}

// A listener's ends: the holders of the clients whose connections wait in
// its queue.
void ListenerEnds(EndsQuery *query, const InetSockets &sockets, const InetEnd &listener) {
    bool waited = false;
    for (uint8_t family : {AF_INET, AF_INET6}) {
        auto key = std::tuple(listener.space, listener.protocol, family, listener.localPort);
        ForEachAtPort(sockets, key, [&](const InetEnd &waiting) {
            if (!Waiting(waiting) || waiting.family != listener.family) {
                return;
            }
            std::vector<const InetEnd *> listeners = Listeners(sockets, waiting);
            if (std::find(listeners.begin(), listeners.end(), &listener) == listeners.end()) {
                return;
            }
            waited = true;
            const InetEnd *client = OtherEnd(sockets, waiting);
            if (client != nullptr && client->inode != 0) {
                AddSocketHolders(query, client->inode);
            }
        });
    }
    if (waited) {
        query->unreadable = query->scan->unreadable;
    }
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
    if (socket->protocol == IPPROTO_TCP && socket->state == TCP_LISTEN) {
        ListenerEnds(query, sockets, *socket);
        return true;
    }
    if (socket->remotePort == 0) {
        return true; // unconnected: no other end to look for
    }
    query->denotes += " remote " + AddressText(*socket, socket->remote, socket->remotePort);
    const InetEnd *other = OtherEnd(sockets, *socket);
    if (other == nullptr) {
        query->hasRemote = true;
        query->remote = AddressText(*socket, socket->remote, socket->remotePort);
        return true;
    }
    if (other->inode != 0) {
        AddSocketHolders(query, other->inode);
        query->unreadable = scan->unreadable;
    } else if (Waiting(*other)) {
        for (const InetEnd *listener : Listeners(sockets, *other)) {
            AddSocketHolders(query, listener->inode);
        }
        query->unreadable = scan->unreadable;
    }
    // Else the peer is a closed connection that no descriptor holds: no end.
    return true;
}

} // namespace linuxkernel
