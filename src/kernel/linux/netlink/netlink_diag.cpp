#include "kernel/linux/netlink/netlink_diag.h"

#include <cerrno>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/netlink_diag.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

namespace linuxkernel {

int DecodeNetlinkSocket(const unsigned char *payload, size_t payloadLength, void *context) {
    const auto *sink = static_cast<const QueueSink *>(context);
    if (payloadLength < sizeof(netlink_diag_msg)) {
        return EPROTO;
    }
    auto message = LoadUnaligned<netlink_diag_msg>(payload);
    return ForEachAttribute(
        payload, payloadLength, NLMSG_ALIGN(sizeof(netlink_diag_msg)),
        [sink, &message](unsigned short type, const unsigned char *value, size_t length) {
            if (type != NETLINK_DIAG_MEMINFO) {
                return 0;
            }
            uint32_t bytes = 0;
            if (int err = ReceiveMemoryOf(value, length, &bytes); err != 0) {
                return err;
            }
            uint32_t sent = 0;
            if (length >= (SK_MEMINFO_WMEM_ALLOC + 1) * sizeof(uint32_t)) {
                sent = LoadUnaligned<uint32_t>(value + SK_MEMINFO_WMEM_ALLOC * sizeof(uint32_t));
            }
            sink->store(sink->target, message.ndiag_ino,
                        SocketQueue{bytes, sent, message.ndiag_state});
            return 0;
        });
}

int QueryNetlinkQueues(int socketFd, const QueueSink &sink) {
    struct {
        nlmsghdr header;
        netlink_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_NETLINK;
    message.request.sdiag_protocol = NDIAG_PROTO_ALL;
    message.request.ndiag_show = NDIAG_SHOW_MEMINFO;
    message.request.ndiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.ndiag_cookie[1] = INET_DIAG_NOCOOKIE;
    QueueSink copy = sink;
    return RunSockDiagDump(socketFd, &message, sizeof message, DecodeNetlinkSocket, &copy);
}

} // namespace linuxkernel
