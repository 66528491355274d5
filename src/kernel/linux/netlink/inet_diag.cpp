#include "kernel/linux/netlink/inet_diag.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>

namespace linuxkernel {

int DecodeInetSocket(const unsigned char *payload, size_t payloadLength, void *context) {
    const auto *sink = static_cast<const QueueSink *>(context);
    if (payloadLength < sizeof(inet_diag_msg)) {
        return EPROTO;
    }
    // The attributes behind the record are not asked for, and not needed.
    auto message = LoadUnaligned<inet_diag_msg>(payload);
    if (message.idiag_inode != 0) {
        sink->store(sink->target, message.idiag_inode,
                    SocketQueue{message.idiag_rqueue, message.idiag_wqueue, message.idiag_state});
    }
    return 0;
}

namespace {

// inet_diag_req_v2 with, for a protocol whose number does not fit its byte
// (MPTCP), the INET_DIAG_REQ_PROTOCOL attribute that names it instead.
struct InetDiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
    rtattr protocolAttribute;
    uint32_t protocol;
};

int RunInetDump(int socketFd, uint8_t family, int protocol, SockDiagDecoder decode, void *context) {
    InetDiagRequest message{};
    size_t length = offsetof(InetDiagRequest, protocolAttribute);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = family;
    if (protocol > UINT8_MAX) {
        message.protocolAttribute.rta_len = RTA_LENGTH(sizeof message.protocol);
        message.protocolAttribute.rta_type = INET_DIAG_REQ_PROTOCOL;
        message.protocol = static_cast<uint32_t>(protocol);
        length = sizeof message;
    } else {
        message.request.sdiag_protocol = static_cast<uint8_t>(protocol);
    }
    message.header.nlmsg_len = static_cast<uint32_t>(length);
    // Time-wait sockets have no descriptor: leaving them out spares their walk.
    message.request.idiag_states = ~(1U << TCP_TIME_WAIT);
    return RunSockDiagDump(socketFd, &message, length, decode, context);
}

} // namespace

int RunInetDiagDump(int socketFd, uint8_t family, uint8_t protocol, SockDiagDecoder decode,
                    void *context) {
    return RunInetDump(socketFd, family, protocol, decode, context);
}

int QueryInetQueues(int socketFd, uint8_t family, int protocol, const QueueSink &sink) {
    QueueSink copy = sink;
    return RunInetDump(socketFd, family, protocol, DecodeInetSocket, &copy);
}

} // namespace linuxkernel
