/*
 * Turns the memory counters of the netlink sockets in one network namespace into queue sizes.
 * QueryNetlinkQueues sends a single dump request for all netlink protocols. RunSockDiagDump then
 * calls DecodeNetlinkSocket for each socket message, and that passes the figures on to the
 * caller's sink.
 */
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
    return StoreMemoryQueue(payload, payloadLength, NLMSG_ALIGN(sizeof(netlink_diag_msg)),
                            NETLINK_DIAG_MEMINFO, message.ndiag_ino, message.ndiag_state, *sink);
}

int QueryNetlinkQueues(int socketFd, const QueueSink &sink) {
    auto message = NewDumpRequest<netlink_diag_req>();
    message.request.sdiag_family = AF_NETLINK;
    message.request.sdiag_protocol = NDIAG_PROTO_ALL;
    message.request.ndiag_show = NDIAG_SHOW_MEMINFO;
    message.request.ndiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.ndiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // The dump takes its context as a non-const void pointer, so a local copy is passed; it
    // outlives the call that uses it.
    QueueSink copy = sink;
    return RunSockDiagDump(socketFd, &message, sizeof message, DecodeNetlinkSocket, &copy);
}

} // namespace linuxkernel
