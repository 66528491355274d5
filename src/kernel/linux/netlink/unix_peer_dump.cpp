/*
 * Builds a map from socket inode to UnixPeer out of one sock_diag dump. QueryUnixPeers asks for
 * the name, peer and pending-connection attributes and passes the map through as the decoder's
 * untyped context. DecodeUnixPeer reads the fixed header of each message, then has DecodeAttribute
 * fill a local UnixPeer one attribute at a time.
 */
#include "kernel/linux/netlink/unix_peer_dump.h"

#include "kernel/linux/netlink/sock_diag.h"
#include "kernel/linux/netlink/unix_diag.h"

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
        // The length comes from the attribute, not from a terminator, because an abstract name
        // starts with a NUL.
        socket->name.assign(reinterpret_cast<const char *>(value), length);
        return 0;
    case UNIX_DIAG_PEER:
        if (length < sizeof(uint32_t)) {
            return EPROTO;
        }
        socket->peer = LoadUnaligned<uint32_t>(value);
        return 0;
    case UNIX_DIAG_ICONS:
        // A tail shorter than four bytes is ignored: a length of 10 gives the inodes at 0 and 4
        // and stops at 8.
        for (size_t at = 0; at + sizeof(uint32_t) <= length; at += sizeof(uint32_t)) {
            socket->pending.push_back(LoadUnaligned<uint32_t>(value + at));
        }
        return 0;
    default:
        return 0;
    }
}

} // namespace

int DecodeUnixPeer(const unsigned char *payload, size_t payloadLength, void *context) {
    auto *byInode = static_cast<std::unordered_map<uint64_t, UnixPeer> *>(context);
    if (payloadLength < sizeof(unix_diag_msg)) {
        return EPROTO;
    }
    auto message = LoadUnaligned<unix_diag_msg>(payload);
    UnixPeer socket{message.udiag_type, message.udiag_state, 0, {}, {}};
    int err =
        ForEachAttribute(payload, payloadLength, NLMSG_ALIGN(sizeof(unix_diag_msg)),
                         [&socket](unsigned short type, const unsigned char *value, size_t length) {
                             return DecodeAttribute(value, length, type, &socket);
                         });
    // The map is written only after this check, so a malformed message leaves no half-filled
    // entry.
    if (err != 0) {
        return err;
    }
    (*byInode)[message.udiag_ino] = std::move(socket);
    return 0;
}

int QueryUnixPeers(int socketFd, std::unordered_map<uint64_t, UnixPeer> *byInode) {
    return RunUnixDiagDump(socketFd, UDIAG_SHOW_NAME | UDIAG_SHOW_PEER | UDIAG_SHOW_ICONS,
                           DecodeUnixPeer, byInode);
}

} // namespace linuxkernel
