// The sock_diag dump of AF_UNIX sockets, their queues (UNIX_DIAG_RQLEN) and
// whether a connected socket's peer is gone (UNIX_DIAG_PEER, _SHUTDOWN).
#pragma once

#include "kernel/linux/netlink/sock_diag.h"

#include <cstddef>
#include <cstdint>

namespace linuxkernel {

// One dump of every AF_UNIX socket in the network namespace of the sock_diag
// socket socketFd, each socket's queue given to sink. Returns 0 or an errno
// value; on failure sink may have had the sockets decoded before the error.
int QueryUnixQueues(int socketFd, const QueueSink &sink);

// One dump of the connected AF_UNIX sockets of socketFd's network namespace,
// each given to sink with its state and peerGone alone (no queue). Returns 0
// or an errno value.
int QueryUnixPeersGone(int socketFd, const QueueSink &sink);

// RunUnixDiagDump for the sockets in the states of the mask states (bit
// 1 << state) only.
int RunUnixDiagDumpOf(int socketFd, uint32_t states, uint32_t show, SockDiagDecoder decode,
                      void *context);

// Runs one dump of every AF_UNIX socket of socketFd's network namespace with
// the UDIAG_SHOW_* attributes of show, decode() for each socket. Returns 0
// or an errno value.
int RunUnixDiagDump(int socketFd, uint32_t show, SockDiagDecoder decode, void *context);

// Decodes the payload of one SOCK_DIAG_BY_FAMILY message of the dump into
// the QueueSink that sink points to: the decoder that WalkSockDiagMessages
// runs for each socket message of a received buffer. Returns 0 or EPROTO;
// safe on arbitrary bytes.
int DecodeUnixSocket(const unsigned char *payload, size_t length, void *sink);

} // namespace linuxkernel
