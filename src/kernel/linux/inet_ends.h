// The addresses of TCP and UDP sockets from inet_diag, for finding the
// socket on this machine whose addresses are another's swapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace linuxkernel {

struct InetEnd {
    uint64_t inode;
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
// sockets without an inode are left out. Returns 0 or an errno value.
int QueryInetEnds(int socketFd, uint8_t family, uint8_t protocol, uint32_t space,
                  std::vector<InetEnd> *sockets);

// Decodes one received buffer of such a dump; sets *done on NLMSG_DONE.
// Returns 0 or an errno value. Safe on arbitrary bytes.
int DecodeInetEndMessages(const void *data, size_t length, uint8_t protocol, uint32_t space,
                          std::vector<InetEnd> *sockets, bool *done);

} // namespace linuxkernel
