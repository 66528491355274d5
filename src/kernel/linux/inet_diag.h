#pragma once

#include "kernel/linux/sock_diag.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace linuxkernel {

// The queue values of one TCP socket as inet_diag gives them: for a listener
// rqueue is its pending connections and wqueue its backlog limit; for other
// sockets rqueue is the unread bytes and wqueue the unacknowledged ones.
struct InetDiagQueue {
    uint32_t rqueue;
    uint32_t wqueue;
    uint8_t state;
};

// TCP's LISTEN state number.
constexpr uint8_t kTcpListening = 10;

// One inet_diag dump (inet_diag_req_v2) of the sockets of one family
// (AF_INET, AF_INET6) and protocol (IPPROTO_TCP) in the network namespace of
// the sock_diag socket socketFd. Returns 0 or an errno value; on failure
// byInode may hold the sockets decoded before the error.
int QueryInetQueues(int socketFd, uint8_t family, uint8_t protocol,
                    std::unordered_map<uint64_t, InetDiagQueue> *byInode);

// A socket a report asks about, with its queue once a dump has given it.
struct WantedInetSocket {
    uint64_t inode;
    InetDiagQueue queue;
    bool known;
};

// One dump as QueryInetQueues that keeps only the sockets of wanted
// (ascending by inode, each once): the namespace may hold far more sockets
// than the target. Returns 0 or an errno value.
int QueryWantedInetQueues(int socketFd, uint8_t family, uint8_t protocol,
                          std::vector<WantedInetSocket> *wanted);

// Runs one inet_diag dump (inet_diag_req_v2, time-wait sockets left out) of
// family and protocol in socketFd's network namespace, decode() for each
// socket. Returns 0 or an errno value.
int RunInetDiagDump(int socketFd, uint8_t family, uint8_t protocol, SockDiagDecoder decode,
                    void *context);

// Decodes one received buffer of netlink messages into byInode; sets *done on
// NLMSG_DONE. Returns 0 or an errno value (EPROTO for a malformed buffer, the
// kernel's error for NLMSG_ERROR). Sockets without an inode (time-wait and
// request sockets) are skipped. Safe on arbitrary bytes.
int DecodeInetDiagMessages(const void *data, size_t length,
                           std::unordered_map<uint64_t, InetDiagQueue> *byInode, bool *done);

} // namespace linuxkernel
