/*
 * Dumps unix sockets and reports either their queues or whether their peer is gone. Each query
 * ends in RunUnixDiagDumpOf, which fills the request and leaves the replies to RunSockDiagDump.
 * The show flags decide which attributes come back, so they must fit the decoder that is passed
 * along. Both decoders here share DecodeUnix and differ only in whether a socket without queue
 * figures is still stored.
 */
#include "kernel/linux/netlink/unix_diag.h"

#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>

namespace linuxkernel {

namespace {

// One socket of a unix dump, with any of the queue and peer attributes.
int DecodeUnix(const unsigned char *payload, size_t payloadLength, const QueueSink &sink,
               bool needQueue) {
    if (payloadLength < sizeof(unix_diag_msg)) {
        return EPROTO;
    }
    auto message = LoadUnaligned<unix_diag_msg>(payload);
    bool hasQueue = false;
    bool hasPeer = false;
    uint32_t peer = 0;
    uint8_t shutdownBits = 0;
    // Stays zero when no queue attribute arrives, so a peer-only dump stores 0 for both queues.
    unix_diag_rqlen rqlen{};
    // Attributes may come in any order, so they are only collected here and judged together after
    // the walk.
    int err = ForEachAttribute(payload, payloadLength, NLMSG_ALIGN(sizeof(unix_diag_msg)),
                               [&](unsigned short type, const unsigned char *value, size_t length) {
                                   switch (type) {
                                   case UNIX_DIAG_RQLEN:
                                       if (length < sizeof(unix_diag_rqlen)) {
                                           // A non-zero return stops the walk and becomes err, so
                                           // nothing is stored for this socket.
                                           return EPROTO;
                                       }
                                       rqlen = LoadUnaligned<unix_diag_rqlen>(value);
                                       hasQueue = true;
                                       return 0;
                                   case UNIX_DIAG_PEER:
                                       if (length < sizeof(uint32_t)) {
                                           return EPROTO;
                                       }
                                       peer = LoadUnaligned<uint32_t>(value);
                                       hasPeer = true;
                                       return 0;
                                   case UNIX_DIAG_SHUTDOWN:
                                       if (length < sizeof(uint8_t)) {
                                           return EPROTO;
                                       }
                                       shutdownBits = *value;
                                       return 0;
                                   default:
                                       return 0;
                                   }
                               });
    // When only the queue is missing, err is 0: the socket is skipped and the dump goes on.
    if (err != 0 || (needQueue && !hasQueue)) {
        return err;
    }
    SocketQueue queue{rqlen.udiag_rqueue, rqlen.udiag_wqueue, message.udiag_state};
    // The peer attribute is there only for a socket that has one; inode 0
    // names a peer whose file is gone (or not yet accepted, then not shut down).
    constexpr uint8_t kEstablished = 1;
    constexpr uint8_t kBothWays = 3; // RCV_SHUTDOWN | SEND_SHUTDOWN
    // A stream socket with peer inode 0 and shutdown bits 0 is still waiting to be accepted, so
    // this is false; with bits 3 it is true. A datagram socket has no such waiting stage, so inode
    // 0 is enough.
    queue.peerGone = message.udiag_state == kEstablished && hasPeer && peer == 0 &&
                     (message.udiag_type == SOCK_DGRAM || shutdownBits == kBothWays);
    sink.store(sink.target, message.udiag_ino, queue);
    return 0;
}

int DecodeUnixPeerGone(const unsigned char *payload, size_t length, void *context) {
    // No queue is needed, as QueryUnixPeersGone does not request one.
    return DecodeUnix(payload, length, *static_cast<const QueueSink *>(context), false);
}

} // namespace

int DecodeUnixSocket(const unsigned char *payload, size_t length, void *context) {
    // A socket without its queue attribute is left out here, because zeros would look like a real
    // empty queue.
    return DecodeUnix(payload, length, *static_cast<const QueueSink *>(context), true);
}

int RunUnixDiagDump(int socketFd, uint32_t show, SockDiagDecoder decode, void *context) {
    // All state bits are set, so listeners and unconnected sockets are included too.
    return RunUnixDiagDumpOf(socketFd, ~0U, show, decode, context);
}

// Bit n of states selects state number n. decode runs during this call only, so context need not
// live longer.
int RunUnixDiagDumpOf(int socketFd, uint32_t states, uint32_t show, SockDiagDecoder decode,
                      void *context) {
    auto message = NewDumpRequest<unix_diag_req>();
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = states;
    message.request.udiag_show = show;
    return RunSockDiagDump(socketFd, &message, sizeof message, decode, context);
}

int QueryUnixQueues(int socketFd, const QueueSink &sink) {
    // DecodeUnixSocket casts the context back to a QueueSink, so the pointer passed must be to
    // one.
    QueueSink copy = sink;
    return RunUnixDiagDump(socketFd, UDIAG_SHOW_RQLEN, DecodeUnixSocket, &copy);
}

// The state mask 1U << 1 is 2, the bit of state 1, which is also the one state for which
// DecodeUnix can set peerGone. The sink is called for each connected socket and must look at
// peerGone itself.
int QueryUnixPeersGone(int socketFd, const QueueSink &sink) {
    QueueSink copy = sink;
    // Only a connected socket can have lost its peer: the kernel leaves out
    // the rest, and no queue is asked for.
    return RunUnixDiagDumpOf(socketFd, 1U << 1, UDIAG_SHOW_PEER, DecodeUnixPeerGone, &copy);
}

} // namespace linuxkernel
