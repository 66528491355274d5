#pragma once

#include "kernel/linux/sock_diag.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace linuxkernel {

// UNIX_DIAG_RQLEN of one unix socket: rqueue is the unread bytes (for a
// listener, its pending connections); wqueue is a listener's backlog limit
// (for other sockets, their unsent bytes). state is the socket's state as the
// dump gives it; kUnixListening marks a listener.
struct UnixQueue {
    uint32_t rqueue;
    uint32_t wqueue;
    uint8_t state;
};

// Unix sockets report listening with TCP's LISTEN state number.
constexpr uint8_t kUnixListening = 10;

// One dump of every AF_UNIX socket in the network namespace of the sock_diag
// socket socketFd. Returns 0 or an errno value; on failure byInode may hold
// the sockets decoded before the error.
int QueryUnixQueues(int socketFd, std::unordered_map<uint64_t, UnixQueue> *byInode);

// A socket a report asks about, with its queue once a dump has given it.
struct WantedUnixSocket {
    uint64_t inode;
    UnixQueue queue;
    bool known;
};

// One dump as QueryUnixQueues that keeps only the sockets of wanted
// (ascending by inode, each once): the namespace may hold far more sockets
// than the target. Returns 0 or an errno value.
int QueryWantedUnixQueues(int socketFd, std::vector<WantedUnixSocket> *wanted);

// Runs one dump of every AF_UNIX socket of socketFd's network namespace with
// the UDIAG_SHOW_* attributes of show, decode() for each socket. Returns 0
// or an errno value.
int RunUnixDiagDump(int socketFd, uint32_t show, SockDiagDecoder decode, void *context);

// Decodes one received buffer of netlink messages into byInode; sets *done on
// NLMSG_DONE. Returns 0 or an errno value (EPROTO for a malformed buffer, the
// kernel's error for NLMSG_ERROR). Safe on arbitrary bytes.
int DecodeUnixDiagMessages(const void *data, size_t length,
                           std::unordered_map<uint64_t, UnixQueue> *byInode, bool *done);

} // namespace linuxkernel
