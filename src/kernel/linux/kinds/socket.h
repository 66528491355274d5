// Sockets of any family: send and receive rights; the receive queue from the
// sources of the target's network namespace.
#pragma once

#include "kernel/linux/proc/net_dumps.h"
#include "kernel/linux/target/slots.h"

#include <cstdint>

namespace linuxkernel {

struct TargetSession;

// What the socket kind reads at most once per listing (a slot of the session).
struct SocketState : Slot {
    bool spaceTold = false;
    uint64_t spaceInode = 0; // of the target's network namespace; 0 when it cannot be told
    // The sources read for this listing alone: without shared reads, or for a
    // target whose namespace cannot be told (nothing to share them by).
    NetDumpSet own;
    uint64_t sockfsDevice = 0;
};

// The queue of the socket with that inode: *msgcount is its unread bytes (a
// listener's pending connections; for UDP, netlink, packet, raw and ping
// sockets the bytes allocated for its receive queue), *qlimit a listener's
// backlog limit (else left alone). Asks the sources of the target's network
// namespace in turn until one knows the socket, then those of the other
// namespaces this process can reach (one the target has left); false when
// none does. When only a text table knows a listener (its limit is not
// there): *limitMissing set, or false where limitMissing is null.
bool SocketQueueOf(TargetSession *right, uint64_t inode, uint32_t *msgcount, uint32_t *qlimit,
                   bool *limitMissing = nullptr);

} // namespace linuxkernel
