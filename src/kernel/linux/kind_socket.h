// Sockets of any family: send and receive rights; the receive queue from the
// sources of the target's network namespace.
#pragma once

#include "kernel/linux/net_table.h"
#include "kernel/linux/sock_diag.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace linuxkernel {

struct TaskRight;

struct SocketState {
    bool unixRead = false;
    std::vector<WantedSocket> unixQueues; // every listed socket, ascending by inode
    // The listed sockets the unix dump did not know, as the TCP dumps gave them.
    std::vector<WantedSocket> tcpQueues;
    // Rows of the text tables: TCP where there is no sock_diag socket, UDP, UDP-Lite.
    std::unordered_map<uint64_t, NetQueue> tableQueues;
    size_t sourcesRead = 0; // of the TCP and datagram sources, in turn
    uint64_t sockfsDevice = 0;
};

// The queue of the socket with that inode: *msgcount is its unread bytes (a
// listener's pending connections), *qlimit a listener's backlog limit (else
// left alone). Asks the sources in turn (unix sockets, TCP, UDP, UDP-Lite of
// the target's network namespace) until one knows the socket; false when
// none does, or when only a text table knows a listener (its limit is not
// there).
bool SocketQueueOf(TaskRight *right, uint64_t inode, uint32_t *msgcount, uint32_t *qlimit);

} // namespace linuxkernel
