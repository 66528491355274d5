#include "kernel/linux/netlink/inet_end_dump.h"

#include "kernel/linux/netlink/inet_diag.h"
#include "kernel/linux/netlink/sock_diag.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>

namespace linuxkernel {
int DecodeInetEnd(const unsigned char *payload, size_t payloadLength, void *context) {
    const auto *sink = static_cast<const InetEndSink *>(context);
    if (payloadLength < sizeof(inet_diag_msg)) {
        return EPROTO;
    }
    auto message = LoadUnaligned<inet_diag_msg>(payload);
    // A TCP connection that no descriptor holds yet (waiting in a listener's
    // accept queue) or any more (closed, still finishing) is kept: it is
    // still the machine's end of its peer. The dump has no time-wait ones.
    if (message.idiag_inode == 0 && sink->protocol != IPPROTO_TCP) {
        return 0;
    }
    InetEnd socket{};
    socket.inode = message.idiag_inode;
    socket.space = sink->space;
    socket.family = message.idiag_family;
    socket.protocol = sink->protocol;
    socket.state = message.idiag_state;
    size_t bytes = message.idiag_family == AF_INET6 ? 16 : 4;
    memcpy(socket.local, message.id.idiag_src, bytes);
    memcpy(socket.remote, message.id.idiag_dst, bytes);
    socket.localPort = ntohs(message.id.idiag_sport);
    socket.remotePort = ntohs(message.id.idiag_dport);
    sink->sockets->push_back(socket);
    return 0;
}

int QueryInetEnds(int socketFd, uint8_t family, uint8_t protocol, uint32_t space,
                  std::vector<InetEnd> *sockets) {
    InetEndSink sink{protocol, space, sockets};
    return RunInetDiagDump(socketFd, family, protocol, DecodeInetEnd, &sink);
}

} // namespace linuxkernel
