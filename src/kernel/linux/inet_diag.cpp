#include "kernel/linux/inet_diag.h"

#include "kernel/linux/sock_diag.h"

#include <algorithm>
#include <cerrno>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>

namespace linuxkernel {
namespace {

// Where the decoded queues go: a map of every socket, or the wanted ones.
struct QueueSink {
    void (*store)(void *target, uint64_t inode, const InetDiagQueue &queue);
    void *target;
};

void StoreInMap(void *target, uint64_t inode, const InetDiagQueue &queue) {
    (*static_cast<std::unordered_map<uint64_t, InetDiagQueue> *>(target))[inode] = queue;
}

void StoreIfWanted(void *target, uint64_t inode, const InetDiagQueue &queue) {
    auto *wanted = static_cast<std::vector<WantedInetSocket> *>(target);
    auto it = std::lower_bound(
        wanted->begin(), wanted->end(), inode,
        [](const WantedInetSocket &socket, uint64_t value) { return socket.inode < value; });
    if (it != wanted->end() && it->inode == inode) {
        it->queue = queue;
        it->known = true;
    }
}

int DecodeSocketMessage(const unsigned char *payload, size_t payloadLength, void *context) {
    const auto *sink = static_cast<const QueueSink *>(context);
    if (payloadLength < sizeof(inet_diag_msg)) {
        return EPROTO;
    }
    // The attributes behind the record are not asked for, and not needed.
    auto message = LoadUnaligned<inet_diag_msg>(payload);
    if (message.idiag_inode != 0) {
        sink->store(sink->target, message.idiag_inode,
                    InetDiagQueue{message.idiag_rqueue, message.idiag_wqueue, message.idiag_state});
    }
    return 0;
}

} // namespace

int DecodeInetDiagMessages(const void *data, size_t length,
                           std::unordered_map<uint64_t, InetDiagQueue> *byInode, bool *done) {
    QueueSink sink{StoreInMap, byInode};
    return WalkSockDiagMessages(data, length, DecodeSocketMessage, &sink, done);
}

int RunInetDiagDump(int socketFd, uint8_t family, uint8_t protocol, SockDiagDecoder decode,
                    void *context) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = protocol;
    // Time-wait sockets have no descriptor: leaving them out spares their walk.
    message.request.idiag_states = ~(1U << TCP_TIME_WAIT);
    return RunSockDiagDump(socketFd, &message, sizeof message, decode, context);
}

namespace {

int RunInetDump(int socketFd, uint8_t family, uint8_t protocol, QueueSink *sink) {
    return RunInetDiagDump(socketFd, family, protocol, DecodeSocketMessage, sink);
}

} // namespace

int QueryInetQueues(int socketFd, uint8_t family, uint8_t protocol,
                    std::unordered_map<uint64_t, InetDiagQueue> *byInode) {
    QueueSink sink{StoreInMap, byInode};
    return RunInetDump(socketFd, family, protocol, &sink);
}

int QueryWantedInetQueues(int socketFd, uint8_t family, uint8_t protocol,
                          std::vector<WantedInetSocket> *wanted) {
    QueueSink sink{StoreIfWanted, wanted};
    return RunInetDump(socketFd, family, protocol, &sink);
}

} // namespace linuxkernel
