#include "kernel/linux/unix_diag.h"

#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>

namespace linuxkernel {

int DecodeUnixSocket(const unsigned char *payload, size_t payloadLength, void *context) {
    const auto *sink = static_cast<const QueueSink *>(context);
    if (payloadLength < sizeof(unix_diag_msg)) {
        return EPROTO;
    }
    auto message = LoadUnaligned<unix_diag_msg>(payload);
    size_t offset = NLMSG_ALIGN(sizeof(unix_diag_msg));
    while (offset < payloadLength) {
        if (payloadLength - offset < sizeof(rtattr)) {
            return EPROTO;
        }
        auto attribute = LoadUnaligned<rtattr>(payload + offset);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > payloadLength - offset) {
            return EPROTO;
        }
        if (attribute.rta_type == UNIX_DIAG_RQLEN) {
            if (attribute.rta_len - RTA_LENGTH(0) < sizeof(unix_diag_rqlen)) {
                return EPROTO;
            }
            auto rqlen = LoadUnaligned<unix_diag_rqlen>(payload + offset + RTA_LENGTH(0));
            sink->store(sink->target, message.udiag_ino,
                        SocketQueue{rqlen.udiag_rqueue, rqlen.udiag_wqueue, message.udiag_state});
        }
        offset += RTA_ALIGN(attribute.rta_len);
    }
    return 0;
}

int QueryUnixQueues(int socketFd, const QueueSink &sink) {
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = ~0U;
    message.request.udiag_show = UDIAG_SHOW_RQLEN;
    QueueSink copy = sink;
    return RunSockDiagDump(socketFd, &message, sizeof message, DecodeUnixSocket, &copy);
}

} // namespace linuxkernel
