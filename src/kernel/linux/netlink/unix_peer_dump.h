// Who a unix socket is connected to, from a sock_diag dump with its peer,
// its bound name and, for a listener, its pending connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace linuxkernel {

struct UnixPeer {
    uint8_t type;                  // SOCK_STREAM, SOCK_DGRAM, SOCK_SEQPACKET
    uint8_t state;                 // TCP's numbers: 1 connected, 7 unconnected, 10 listening
    uint64_t peer;                 // the peer socket's inode; 0 for none
    std::string name;              // sun_path as bound: empty, a path, or NUL and an abstract name
    std::vector<uint64_t> pending; // a listener's clients whose connection waits
};

// One dump of every AF_UNIX socket in the network namespace of the sock_diag
// socket socketFd into byInode. Returns 0 or an errno value.
int QueryUnixPeers(int socketFd, std::unordered_map<uint64_t, UnixPeer> *byInode);

// Decodes the payload of one SOCK_DIAG_BY_FAMILY message of that dump into
// the std::unordered_map<uint64_t, UnixPeer> that byInode points to: the
// decoder WalkSockDiagMessages runs for each socket. Returns 0 or EPROTO;
// safe on arbitrary bytes.
int DecodeUnixPeer(const unsigned char *payload, size_t length, void *byInode);

} // namespace linuxkernel
