// The sock_diag dump of AF_PACKET sockets and their receive queues.
#pragma once

#include "kernel/linux/netlink/sock_diag.h"

#include <cstddef>

namespace linuxkernel {

// One dump of every packet socket in the network namespace of the sock_diag
// socket socketFd, each socket's queue given to sink: rqueue is the bytes
// allocated for its receive queue (the dump has no other queue figure),
// wqueue those of its send side. Returns 0 or an errno value.
int QueryPacketQueues(int socketFd, const QueueSink &sink);

// Decodes the payload of one SOCK_DIAG_BY_FAMILY message of that dump into
// the QueueSink that sink points to. A socket without its PACKET_DIAG_MEMINFO
// attribute is left out. Returns 0 or EPROTO; safe on arbitrary bytes.
int DecodePacketSocket(const unsigned char *payload, size_t length, void *sink);

} // namespace linuxkernel
