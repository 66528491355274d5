/*
 * Dumps the unix sockets of a network namespace with their names, peers and pending connections
 * into a map keyed by inode. DecodeSocketMessage builds one entry from a socket's message, with
 * DecodeAttribute filling in the optional parts. The live dump and DecodeUnixPeerMessages, which
 * takes a buffer already received, share that decoder.
 */
#include "kernel/linux/unix_peers.h"

#include "kernel/linux/sock_diag.h"

#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>

namespace linuxkernel {
namespace {

int DecodeAttribute(const unsigned char *value, size_t length, unsigned short type,
                    UnixPeer *socket) {
    switch (type) {
    case UNIX_DIAG_NAME:
        // Copied by length, because an abstract socket's name starts with a null byte and may hold
        // more of them.
        socket->name.assign(reinterpret_cast<const char *>(value), length);
        return 0;
    case UNIX_DIAG_PEER:
        if (length < sizeof(uint32_t)) {
            return EPROTO;
        }
        socket->peer = LoadUnaligned<uint32_t>(value);
        return 0;
    case UNIX_DIAG_ICONS:
        // Takes whole 32-bit inode numbers only: a length of 10 gives two, at 0 and 4, and the
        // last two bytes are ignored.
        for (size_t at = 0; at + sizeof(uint32_t) <= length; at += sizeof(uint32_t)) {
            socket->pending.push_back(LoadUnaligned<uint32_t>(value + at));
        }
        return 0;
    default:
        return 0;
    }
}

// The entry reaches the map only after every attribute has decoded, so a malformed message adds
// nothing; a repeated inode replaces the earlier entry.
int DecodeSocketMessage(const unsigned char *payload, size_t payloadLength, void *context) {
    auto *byInode = static_cast<std::unordered_map<uint64_t, UnixPeer> *>(context);
    if (payloadLength < sizeof(unix_diag_msg)) {
        return EPROTO;
    }
    auto message = LoadUnaligned<unix_diag_msg>(payload);
    // The peer stays 0 for a socket whose message has no UNIX_DIAG_PEER attribute.
    UnixPeer socket{message.udiag_type, message.udiag_state, 0, {}, {}};
    size_t offset = NLMSG_ALIGN(sizeof(unix_diag_msg));
    while (offset < payloadLength) {
        if (payloadLength - offset < sizeof(rtattr)) {
            return EPROTO;
        }
        auto attribute = LoadUnaligned<rtattr>(payload + offset);
        // The lower bound also keeps the loop moving: a length of 0 would leave offset where it is
        // forever.
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > payloadLength - offset) {
            return EPROTO;
        }
        int err = DecodeAttribute(payload + offset + RTA_LENGTH(0),
                                  attribute.rta_len - RTA_LENGTH(0), attribute.rta_type, &socket);
        if (err != 0) {
            return err;
        }
        // Attributes start on 4-byte boundaries, so one of length 7 advances by 8. Padding after
        // the last may carry offset past the end, which just ends the loop.
        offset += RTA_ALIGN(attribute.rta_len);
    }
    (*byInode)[message.udiag_ino] = std::move(socket);
    return 0;
}

} // namespace

int DecodeUnixPeerMessages(const void *data, size_t length,
                           std::unordered_map<uint64_t, UnixPeer> *byInode, bool *done) {
    return WalkSockDiagMessages(data, length, DecodeSocketMessage, byInode, done);
}

int QueryUnixPeers(int socketFd, std::unordered_map<uint64_t, UnixPeer> *byInode) {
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
    message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER | UDIAG_SHOW_ICONS;
    return RunSockDiagDump(socketFd, &message, sizeof message, DecodeSocketMessage, byInode);
}

} // namespace linuxkernel
