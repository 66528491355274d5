/*
 * Asks the kernel for the queues of one family and protocol's inet sockets. QueryInetQueues passes
 * DecodeInetSocket and a sink to RunInetDiagDump, which builds the request and hands both on to
 * RunSockDiagDump; the decoder then stores what it reads through the sink.
 */
#include "kernel/linux/inet_diag.h"

#include <cerrno>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>

namespace linuxkernel {

int DecodeInetSocket(const unsigned char *payload, size_t payloadLength, void *context) {
    const auto *sink = static_cast<const QueueSink *>(context);
    // Must come before the load, which reads a whole inet_diag_msg whatever the payload holds.
    if (payloadLength < sizeof(inet_diag_msg)) {
        return EPROTO;
    }
    // The attributes behind the record are not asked for, and not needed.
    auto message = LoadUnaligned<inet_diag_msg>(payload);
    // Inode 0 would be a useless key, as request sockets share it and no descriptor leads to them.
    if (message.idiag_inode != 0) {
        sink->store(sink->target, message.idiag_inode,
                    SocketQueue{message.idiag_rqueue, message.idiag_wqueue, message.idiag_state});
    }
    return 0;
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

int QueryInetQueues(int socketFd, uint8_t family, uint8_t protocol, const QueueSink &sink) {
    // The context is a plain void pointer, so the const sink is copied to a local that lives until
    // the dump returns.
    QueueSink copy = sink;
    return RunInetDiagDump(socketFd, family, protocol, DecodeInetSocket, &copy);
}

} // namespace linuxkernel
