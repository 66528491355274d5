/*
 * Finds TCP sockets in CLOSE_WAIT and tells what has become of the peer's end of each connection.
 * QueryCloseWait dumps one address family and keeps the wanted inodes with their addresses. A
 * CloseWaitSocket found that way can then go to LookupTcpPeer, which swaps its two ends and asks
 * for that exact socket. DecodePeer checks that the answer really is the other end before it
 * classifies it. Both queries use WalkSockDiagMessages, the dump through RunSockDiagDump and the
 * lookup on a single datagram.
 */
#include "kernel/linux/netlink/tcp_peer.h"

#include "kernel/linux/netlink/sock_diag.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace linuxkernel {
namespace {

struct Request {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

// flags decides the kind of query: with NLM_F_DUMP the kernel lists matching sockets, without it
// the request names one socket. Fields not set here start as zero.
Request MakeRequest(uint8_t family, uint16_t flags) {
    Request message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = flags;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    return message;
}

int Send(int socketFd, const Request &message) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = sendto(socketFd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                      sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return errno;
    }
    return static_cast<size_t>(sent) == sizeof message ? 0 : EIO;
}

// An address as IPv6 bytes: an IPv4 one (in the first word) as ::ffff:a.b.c.d,
// so that a peer of the other family compares equal to its mapped form.
std::array<uint8_t, 16> AsIpv6(uint8_t family, const uint32_t (&words)[4]) {
    std::array<uint8_t, 16> bytes{};
    if (family == AF_INET) {
        bytes[10] = 0xff;
        bytes[11] = 0xff;
        memcpy(bytes.data() + 12, &words[0], 4);
    } else {
        memcpy(bytes.data(), words, 16);
    }
    return bytes;
}

} // namespace

int DecodeCloseWait(const unsigned char *payload, size_t length, void *context) {
    auto *query = static_cast<CloseWaitQuery *>(context);
    if (length < sizeof(inet_diag_msg)) {
        return EPROTO;
    }
    auto message = LoadUnaligned<inet_diag_msg>(payload);
    // The inode is widened to 64 bits to match the list, which must be ascending for the binary
    // search.
    if (message.idiag_state == TCP_CLOSE_WAIT &&
        std::binary_search(query->inodes->begin(), query->inodes->end(),
                           static_cast<uint64_t>(message.idiag_inode))) {
        // push_back may throw std::bad_alloc, which RunSockDiagDump catches to drain the dump;
        // sockets already added stay in *found.
        query->found->push_back(CloseWaitSocket{message.idiag_inode, query->family, message.id});
    }
    return 0;
}

int QueryCloseWait(int socketFd, uint8_t family, const std::vector<uint64_t> &inodes,
                   std::vector<CloseWaitSocket> *found) {
    Request message = MakeRequest(family, NLM_F_REQUEST | NLM_F_DUMP);
    // The kernel sends only the sockets in CLOSE_WAIT: a short dump.
    message.request.idiag_states = 1U << TCP_CLOSE_WAIT;
    CloseWaitQuery query{family, &inodes, found};
    return RunSockDiagDump(socketFd, &message, sizeof message, DecodeCloseWait, &query);
}

int DecodePeer(const unsigned char *payload, size_t length, void *context) {
    auto *query = static_cast<PeerQuery *>(context);
    if (length < sizeof(inet_diag_msg)) {
        return EPROTO;
    }
    auto message = LoadUnaligned<inet_diag_msg>(payload);
    const inet_diag_sockid &ours = query->socket->id;
    // The lookup falls back to a listener on the port when no connection has
    // the addresses: that is no peer.
    uint8_t family = query->socket->family;
    // The peer sees the connection from its side, so its source must equal our destination and the
    // reverse. If ours is port 5000 to port 80, the peer's must be port 80 to port 5000.
    bool samePair =
        message.id.idiag_sport == ours.idiag_dport && message.id.idiag_dport == ours.idiag_sport &&
        AsIpv6(message.idiag_family, message.id.idiag_src) == AsIpv6(family, ours.idiag_dst) &&
        AsIpv6(message.idiag_family, message.id.idiag_dst) == AsIpv6(family, ours.idiag_src);
    // Set for any decoded socket, even a wrong one, so that LookupTcpPeer can tell "no peer" from
    // "no answer".
    query->answered = true;
    if (!samePair || message.idiag_state == TCP_LISTEN) {
        query->peer = TcpPeer::Absent;
    } else {
        // Inode 0 means that no file refers to the socket any more, though the kernel still keeps
        // it.
        query->peer = message.idiag_inode == 0 ? TcpPeer::Closed : TcpPeer::Held;
    }
    return 0;
}

// Only one datagram is read and its sequence number is not compared, so socketFd must hold no
// unread replies from an earlier request. *peer is written only when 0 is returned.
int LookupTcpPeer(int socketFd, const CloseWaitSocket &socket, TcpPeer *peer) {
    Request message = MakeRequest(socket.family, NLM_F_REQUEST);
    // All states are let through, since the peer's end may be in any stage of closing.
    message.request.idiag_states = ~0U;
    inet_diag_sockid &id = message.request.id;
    id.idiag_sport = socket.id.idiag_dport;
    id.idiag_dport = socket.id.idiag_sport;
    std::copy(std::begin(socket.id.idiag_dst), std::end(socket.id.idiag_dst),
              std::begin(id.idiag_src));
    std::copy(std::begin(socket.id.idiag_src), std::end(socket.id.idiag_src),
              std::begin(id.idiag_dst));
    // The peer's cookie is unknown, so the kernel is told to match by addresses and ports alone.
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (int err = Send(socketFd, message); err != 0) {
        return err;
    }
    // An exact request is answered by one datagram: the socket, or an error.
    constexpr size_t kAnswerSize = 8192;
    auto buffer = std::make_unique<unsigned char[]>(kAnswerSize);
    ssize_t received;
    do {
        received = recv(socketFd, buffer.get(), kAnswerSize, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        return errno;
    }
    PeerQuery query{&socket, false, TcpPeer::Absent};
    bool done = false;
    int err = WalkSockDiagMessages(buffer.get(), static_cast<size_t>(received), DecodePeer, &query,
                                   &done);
    // ENOENT is the kernel's word that no such socket exists, which is a result here and not a
    // failure.
    if (err == ENOENT) {
        *peer = TcpPeer::Absent;
        return 0;
    }
    if (err != 0) {
        return err;
    }
    // A well-formed datagram may hold no socket message, for example only an acknowledgement; that
    // says nothing about the peer.
    if (!query.answered) {
        return EPROTO;
    }
    *peer = query.peer;
    return 0;
}

bool RemoteIsLoopback(const CloseWaitSocket &socket) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(socket.id.idiag_dst);
    if (socket.family == AF_INET) {
        // The address is in network byte order, so byte 0 is the first octet on any machine.
        return bytes[0] == 127;
    }
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(bytes, bytes + 16, kLoopback6) ||
           (std::equal(bytes, bytes + 12, kMappedPrefix) && bytes[12] == 127);
}

} // namespace linuxkernel
