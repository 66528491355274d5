// Sockets of any family: send and receive rights; the receive queue from the
// sources of the target's network namespace.
#pragma once

#include <cstdint>

namespace linuxkernel {

struct TaskRight;

// The queue of the socket with that inode: *msgcount is its unread bytes (a
// listener's pending connections), *qlimit a listener's backlog limit (else
// left alone). Asks the sources in turn (unix sockets, TCP, UDP, UDP-Lite of
// the target's network namespace) until one knows the socket; false when
// none does, or when only a text table knows a listener (its limit is not
// there).
bool SocketQueueOf(TaskRight *right, uint64_t inode, uint32_t *msgcount, uint32_t *qlimit);

} // namespace linuxkernel
