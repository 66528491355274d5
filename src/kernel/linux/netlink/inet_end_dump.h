// The addresses of TCP and UDP sockets from inet_diag, for finding the
// socket on this machine whose addresses are another's swapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace linuxkernel {

struct InetEnd {
    uint64_t inode;   // 0: a TCP connection that no descriptor holds
    uint32_t space;   // which network namespace's dump gave it
    uint8_t family;   // AF_INET, AF_INET6
    uint8_t protocol; // IPPROTO_TCP, IPPROTO_UDP, IPPROTO_UDPLITE
    uint8_t state;    // TCP's state numbers (UDP: 1 connected, 7 not)
    uint8_t local[16];
    uint8_t remote[16];
    uint16_t localPort; // host order
    uint16_t remotePort;
};

// Appends one dump of the sockets of family and protocol in the network
// namespace of the sock_diag socket socketFd, each tagged with space;
// sockets without an inode are left out but for TCP's. Returns 0 or an
// errno value.
int QueryInetEnds(int socketFd, uint8_t family, uint8_t protocol, uint32_t space,
                  std::vector<InetEnd> *sockets);

// Where DecodeInetEnd puts each socket, tagged with protocol and space.
struct InetEndSink {
    uint8_t protocol;
    uint32_t space;
    std::vector<InetEnd> *sockets;
};

// Decodes the payload of one SOCK_DIAG_BY_FAMILY message of such a dump into
// the InetEndSink that sink points to: the decoder WalkSockDiagMessages runs
// for each socket. Sockets without an inode are left out but for TCP's.
// Returns 0 or EPROTO; safe on arbitrary bytes.
int DecodeInetEnd(const unsigned char *payload, size_t length, void *sink);

} // namespace linuxkernel
