/*
 * Reads the memory counters of packet sockets through one dump and reports them as queue sizes.
 * QueryPacketQueues fills the request and RunSockDiagDump reads the replies. For each socket
 * message it calls DecodePacketSocket, which leaves the attribute search to StoreMemoryQueue.
 */
#include "kernel/linux/netlink/packet_diag.h"

#include <cerrno>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/packet_diag.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

namespace linuxkernel {

int DecodePacketSocket(const unsigned char *payload, size_t payloadLength, void *context) {
    const auto *sink = static_cast<const QueueSink *>(context);
    if (payloadLength < sizeof(packet_diag_msg)) {
        return EPROTO;
    }
    auto message = LoadUnaligned<packet_diag_msg>(payload);
    // Packet sockets have no connection state; 0 is no listener's.
    return StoreMemoryQueue(payload, payloadLength, NLMSG_ALIGN(sizeof(packet_diag_msg)),
                            PACKET_DIAG_MEMINFO, message.pdiag_ino, 0, *sink);
}

int QueryPacketQueues(int socketFd, const QueueSink &sink) {
    auto message = NewDumpRequest<packet_diag_req>();
    message.request.sdiag_family = AF_PACKET;
    // Without this flag the replies need not carry PACKET_DIAG_MEMINFO, and StoreMemoryQueue would
    // then give the sink nothing.
    message.request.pdiag_show = PACKET_SHOW_MEMINFO;
    message.request.pdiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.pdiag_cookie[1] = INET_DIAG_NOCOOKIE;
    QueueSink copy = sink;
    return RunSockDiagDump(socketFd, &message, sizeof message, DecodePacketSocket, &copy);
}

} // namespace linuxkernel
