// Whether a TCP connection's peer on this machine has let go of it: the
// sockets in CLOSE_WAIT with their addresses, and one exact inet_diag
// lookup of the peer's own end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/inet_diag.h>
#include <vector>

namespace linuxkernel {

// A socket in CLOSE_WAIT (its peer has sent FIN) as the dump names it.
struct CloseWaitSocket {
    uint64_t inode;
    uint8_t family;
    inet_diag_sockid id; // local (src) and remote (dst) addresses and ports
};

// One dump of family's TCP sockets in CLOSE_WAIT in socketFd's network
// namespace, keeping those whose inode is in inodes (ascending) into *found.
// Returns 0 or an errno value.
int QueryCloseWait(int socketFd, uint8_t family, const std::vector<uint64_t> &inodes,
                   std::vector<CloseWaitSocket> *found);

enum class TcpPeer {
    Held,   // the peer's socket is open in some process
    Closed, // the peer's socket has no file left (an orphan finishing its close)
    Absent, // no socket of the namespace has the peer's addresses
};

// Asks the kernel for the one socket whose local end is socket's remote end
// and whose remote end is socket's local end. Returns 0 and *peer, or an
// errno value.
int LookupTcpPeer(int socketFd, const CloseWaitSocket &socket, TcpPeer *peer);

// True when the remote address of socket is a loopback address (127/8, ::1,
// or ::ffff:127/104): its peer can only be in the same network namespace.
bool RemoteIsLoopback(const CloseWaitSocket &socket);

// Decoders of the two answers, for WalkSockDiagMessages; safe on arbitrary
// bytes. context: a CloseWaitQuery, and a PeerQuery.
struct CloseWaitQuery {
    uint8_t family;
    const std::vector<uint64_t> *inodes;
    std::vector<CloseWaitSocket> *found;
};
int DecodeCloseWait(const unsigned char *payload, size_t length, void *context);

struct PeerQuery {
    const CloseWaitSocket *socket;
    bool answered;
    TcpPeer peer;
};
int DecodePeer(const unsigned char *payload, size_t length, void *context);

} // namespace linuxkernel
