// The inet_diag dump of TCP, raw and MPTCP sockets and their queues.
#pragma once

#include "kernel/linux/netlink/sock_diag.h"

#include <cstddef>
#include <cstdint>

namespace linuxkernel {

// One inet_diag dump (inet_diag_req_v2) of the sockets of one family
// (AF_INET, AF_INET6) and protocol (IPPROTO_TCP, IPPROTO_RAW for every raw
// socket, IPPROTO_MPTCP, named by its attribute) in the network namespace of
// the sock_diag socket socketFd, each socket's queue given to sink: for a
// listener rqueue is its pending connections and wqueue its backlog limit;
// for a raw socket the bytes allocated for its receive and send queues.
// Returns 0 or an errno value (ENOENT where the kernel has no handler for
// the protocol).
int QueryInetQueues(int socketFd, uint8_t family, int protocol, const QueueSink &sink);

// Runs one inet_diag dump (inet_diag_req_v2, time-wait sockets left out) of
// family and protocol in socketFd's network namespace, decode() for each
// socket. Returns 0 or an errno value.
int RunInetDiagDump(int socketFd, uint8_t family, uint8_t protocol, SockDiagDecoder decode,
                    void *context);

// Decodes the payload of one SOCK_DIAG_BY_FAMILY message of the dump into
// the QueueSink that sink points to: the decoder that WalkSockDiagMessages
// runs for each socket message of a received buffer. Returns 0 or EPROTO;
// safe on arbitrary bytes. Sockets without an inode (time-wait and request sockets) are skipped.
int DecodeInetSocket(const unsigned char *payload, size_t length, void *sink);

} // namespace linuxkernel
