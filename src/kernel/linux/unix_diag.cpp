/*
 * Asks the kernel for all unix sockets of a network namespace in one sock_diag dump and hands
 * their queue figures to a caller's sink. The sink travels as the untyped context from
 * QueryUnixQueues through RunUnixDiagDump to DecodeUnixSocket, which takes one socket's message at
 * a time.
 */
#include "kernel/linux/unix_diag.h"

#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>

namespace linuxkernel {

// A socket whose message carries no UNIX_DIAG_RQLEN attribute is passed over without an error, and
// the sink never hears of it.
int DecodeUnixSocket(const unsigned char *payload, size_t payloadLength, void *context) {
    const auto *sink = static_cast<const QueueSink *>(context);
    if (payloadLength < sizeof(unix_diag_msg)) {
        return EPROTO;
    }
    auto message = LoadUnaligned<unix_diag_msg>(payload);
    return ForEachAttribute(
        payload, payloadLength, NLMSG_ALIGN(sizeof(unix_diag_msg)),
        [sink, &message](unsigned short type, const unsigned char *value, size_t length) {
            if (type != UNIX_DIAG_RQLEN) {
                return 0;
            }
            if (length < sizeof(unix_diag_rqlen)) {
                return EPROTO;
            }
            auto rqlen = LoadUnaligned<unix_diag_rqlen>(value);
            sink->store(sink->target, message.udiag_ino,
                        SocketQueue{rqlen.udiag_rqueue, rqlen.udiag_wqueue, message.udiag_state});
            return 0;
        });
}

int RunUnixDiagDump(int socketFd, uint32_t show, SockDiagDecoder decode, void *context) {
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_UNIX;
    // One bit per socket state: the kernel leaves out sockets whose bit is clear, so a zero mask
    // would give an empty dump.
    message.request.udiag_states = ~0U;
    message.request.udiag_show = show;
    return RunSockDiagDump(socketFd, &message, sizeof message, decode, context);
}

int QueryUnixQueues(int socketFd, const QueueSink &sink) {
    // The context parameter is a non-const pointer, so a local copy is passed; it outlives the
    // dump, which ends before this returns.
    QueueSink copy = sink;
    return RunUnixDiagDump(socketFd, UDIAG_SHOW_RQLEN, DecodeUnixSocket, &copy);
}

} // namespace linuxkernel
