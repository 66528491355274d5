// netlink/: sock_diag requests and dumps, network namespaces: the lowest
// folder. May use only kernel/kernel.h and support/.
//
// What the sock_diag dumps share: walking a received buffer of netlink
// messages and running one dump on a NETLINK_SOCK_DIAG socket.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <vector>

namespace linuxkernel {

// The queue values of one socket as a dump gives them. For unix sockets
// (UNIX_DIAG_RQLEN) rqueue is the unread bytes (for a listener, its pending
// connections) and wqueue a listener's backlog limit (for other sockets their
// unsent bytes); for TCP (inet_diag) the same, wqueue of other sockets being
// the unacknowledged bytes. state is the dump's state number.
struct SocketQueue {
    uint32_t rqueue;
    uint32_t wqueue;
    uint8_t state;
    // A connected unix socket whose peer is gone: the peer's socket has no
    // file left (the dump names it inode 0) and, for stream and seqpacket,
    // the peer's close shut this one down both ways (a client whose
    // connection still waits to be accepted also names inode 0, but is not
    // shut down).
    bool peerGone = false;
};

// Unix sockets report listening with TCP's LISTEN state number.
constexpr uint8_t kListening = 10;

// Where a decoder puts each socket's queue.
struct QueueSink {
    void (*store)(void *target, uint64_t inode, const SocketQueue &queue);
    void *target;
};

// A socket a report asks about, with its queue once a dump has given it.
struct WantedSocket {
    uint64_t inode;
    SocketQueue queue;
    bool known;
};

// A sink that keeps only the sockets of a std::vector<WantedSocket>
// (ascending by inode, each once): the namespace may hold far more sockets
// than the target.
QueueSink WantedSink(std::vector<WantedSocket> *wanted);

// Decodes the payload of one SOCK_DIAG_BY_FAMILY message; 0 or an errno value.
using SockDiagDecoder = int (*)(const unsigned char *payload, size_t length, void *context);

// Reads a struct from a possibly unaligned spot; the caller has checked the bounds.
template <typename T> T LoadUnaligned(const unsigned char *at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Calls visit(type, value, valueLength) for each attribute (rtattr) of
// payload from offset on, until visit returns non-zero, which is returned.
// EPROTO for a malformed attribute; safe on arbitrary bytes.
template <typename Visit>
int ForEachAttribute(const unsigned char *payload, size_t payloadLength, size_t offset,
                     Visit &&visit) {
    while (offset < payloadLength) {
        if (payloadLength - offset < sizeof(rtattr)) {
            return EPROTO;
        }
        auto attribute = LoadUnaligned<rtattr>(payload + offset);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > payloadLength - offset) {
            return EPROTO;
        }
        if (int err = visit(attribute.rta_type, payload + offset + RTA_LENGTH(0),
                            static_cast<size_t>(attribute.rta_len - RTA_LENGTH(0)));
            err != 0) {
            return err;
        }
        offset += RTA_ALIGN(attribute.rta_len);
    }
    return 0;
}

// The bytes allocated for a socket's receive queue from a *_DIAG_MEMINFO
// attribute (an array of SK_MEMINFO_* counters): what ss shows as Recv-Q for
// the families whose dump has no queue field. EPROTO for an array too short.
int ReceiveMemoryOf(const unsigned char *value, size_t length, uint32_t *bytes);

// The queue of a socket whose dump tells it only by a *_DIAG_MEMINFO
// attribute: the receive queue's bytes, the send queue's where the array
// holds them (else 0), and the state given. EPROTO for an array too short.
int MemoryQueueOf(const unsigned char *value, size_t length, uint8_t state, SocketQueue *queue);

// Gives sink the queue of socket inode from its *_DIAG_MEMINFO attribute (of
// type memInfoType) among payload's attributes from offset on, as
// MemoryQueueOf reads it; a socket without one is left out. Returns 0 or
// EPROTO; safe on arbitrary bytes.
int StoreMemoryQueue(const unsigned char *payload, size_t payloadLength, size_t offset,
                     unsigned short memInfoType, uint64_t inode, uint8_t state,
                     const QueueSink &sink);

// Walks one received buffer: decode() for each socket message, *done on
// NLMSG_DONE. Returns 0 or an errno value (EPROTO for a malformed buffer, the
// kernel's error for NLMSG_ERROR or a dump that failed part way). Safe on
// arbitrary bytes.
int WalkSockDiagMessages(const void *data, size_t length, SockDiagDecoder decode, void *context,
                         bool *done);

// Sends request (a whole netlink message) on socketFd and walks every reply
// up to NLMSG_DONE. Returns 0 or an errno value; after a failure the socket
// may still hold the rest of the dump and must not be used again. When
// decode throws std::bad_alloc, the rest of the dump is read and dropped
// first and the exception goes on: the socket can serve another dump.
int RunSockDiagDump(int socketFd, const void *request, size_t length, SockDiagDecoder decode,
                    void *context);

// A dump request of one family's sock_diag: the netlink header, filled in,
// and the family's request record, zeroed for the caller to fill.
template <typename Request> struct DumpRequest {
    nlmsghdr header;
    Request request;
};

template <typename Request> DumpRequest<Request> NewDumpRequest() {
    DumpRequest<Request> message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    return message;
}

} // namespace linuxkernel
