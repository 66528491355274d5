// The decoders behind a TCP socket's dead name, on crafted answers: the
// peer lookup's reply and the loopback test of a remote address.
#include "kernel/linux/netlink/tcp_peer.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <vector>

using linuxkernel::CloseWaitSocket;
using linuxkernel::TcpPeer;

namespace {

// Ours: 127.0.0.1:40000 -> 127.0.0.2:80.
CloseWaitSocket Ours() {
    // Ports and addresses are stored in network byte order, as inet_diag carries them; 0x7f000001
    // is 127.0.0.1. Only the first of the four address words is used for IPv4.
    CloseWaitSocket socket{};
    socket.inode = 77;
    socket.family = AF_INET;
    socket.id.idiag_sport = htons(40000);
    socket.id.idiag_dport = htons(80);
    socket.id.idiag_src[0] = htonl(0x7f000001);
    socket.id.idiag_dst[0] = htonl(0x7f000002);
    return socket;
}

// The reply's record: the peer's end as the kernel would name it.
inet_diag_msg PeerRecord(uint8_t state, uint32_t inode) {
    CloseWaitSocket ours = Ours();
    inet_diag_msg message{};
    message.idiag_family = AF_INET;
    message.idiag_state = state;
    message.idiag_inode = inode;
    message.id.idiag_sport = ours.id.idiag_dport;
    message.id.idiag_dport = ours.id.idiag_sport;
    message.id.idiag_src[0] = ours.id.idiag_dst[0];
    message.id.idiag_dst[0] = ours.id.idiag_src[0];
    return message;
}

linuxkernel::PeerQuery Decode(const inet_diag_msg &message, int *err) {
    // Static because the returned query still points at it after this function ends. Each call
    // fills it anew, so all returned queries share one socket.
    static CloseWaitSocket ours;
    ours = Ours();
    // Starts as unanswered and Held, so a result of Closed or Absent can only come from the
    // decoder.
    linuxkernel::PeerQuery query{&ours, false, TcpPeer::Held};
    std::vector<unsigned char> bytes(sizeof message);
    memcpy(bytes.data(), &message, sizeof message);
    *err = linuxkernel::DecodePeer(bytes.data(), bytes.size(), &query);
    return query;
}

TEST(TcpPeer, AnOrphanIsClosedAHeldSocketHeld) {
    int err = 0;
    // Inode 0 means no descriptor holds the peer's socket any more. The state is the same in both
    // records, so the inode alone decides between Closed and Held.
    linuxkernel::PeerQuery orphan = Decode(PeerRecord(TCP_FIN_WAIT2, 0), &err);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(orphan.answered);
    EXPECT_EQ(orphan.peer, TcpPeer::Closed);
    linuxkernel::PeerQuery held = Decode(PeerRecord(TCP_FIN_WAIT2, 4242), &err);
    EXPECT_EQ(held.peer, TcpPeer::Held);
}

// The kernel's lookup falls back to a listener on the port: no peer.
TEST(TcpPeer, AListenerOrAnotherPairIsNoPeer) {
    int err = 0;
    // A listener has no remote end, hence the zero port and address.
    inet_diag_msg listener = PeerRecord(TCP_LISTEN, 4242);
    listener.id.idiag_dport = 0;
    listener.id.idiag_dst[0] = 0;
    EXPECT_EQ(Decode(listener, &err).peer, TcpPeer::Absent);
    // Here the pair matches in full, so the listening state by itself must rule the record out.
    inet_diag_msg listenerSamePair = PeerRecord(TCP_LISTEN, 4242);
    EXPECT_EQ(Decode(listenerSamePair, &err).peer, TcpPeer::Absent);
    // Inode 0 would give Closed if the pair matched; 40001 instead of 40000 has to turn that into
    // Absent.
    inet_diag_msg otherPort = PeerRecord(TCP_FIN_WAIT2, 0);
    otherPort.id.idiag_dport = htons(40001);
    EXPECT_EQ(Decode(otherPort, &err).peer, TcpPeer::Absent);
    inet_diag_msg otherAddress = PeerRecord(TCP_FIN_WAIT2, 0);
    otherAddress.id.idiag_dst[0] = htonl(0x7f000003);
    EXPECT_EQ(Decode(otherAddress, &err).peer, TcpPeer::Absent);
}

// Ours an IPv6 socket with mapped IPv4 addresses, the peer an IPv4 socket:
// the same pair, so a held peer is held.
TEST(TcpPeer, APeerOfTheOtherFamilyIsTheSamePair) {
    static CloseWaitSocket ours;
    ours = Ours();
    ours.family = AF_INET6;
    // Rewrites both addresses as ::ffff:a.b.c.d: two zero words, 0xffff, then the IPv4 word. That
    // word sits in address[0], so it is saved before the zeros go in.
    for (uint32_t *address : {ours.id.idiag_src, ours.id.idiag_dst}) {
        uint32_t v4 = address[0];
        address[0] = 0;
        address[1] = 0;
        address[2] = htonl(0xffff);
        address[3] = v4;
    }
    inet_diag_msg message = PeerRecord(TCP_FIN_WAIT2, 4242);
    // Starts as Absent, so Held must have been written by the decoder. The record itself stays
    // AF_INET while ours is AF_INET6.
    linuxkernel::PeerQuery query{&ours, false, TcpPeer::Absent};
    std::vector<unsigned char> bytes(sizeof message);
    memcpy(bytes.data(), &message, sizeof message);
    ASSERT_EQ(linuxkernel::DecodePeer(bytes.data(), bytes.size(), &query), 0);
    EXPECT_EQ(query.peer, TcpPeer::Held);
}

// Eight bytes cannot hold an inet_diag_msg. The decoder returns EPROTO and leaves the query
// unanswered, so a caller can tell this from a real reply.
TEST(TcpPeer, ShortRecordIsAProtocolError) {
    CloseWaitSocket ours = Ours();
    linuxkernel::PeerQuery query{&ours, false, TcpPeer::Held};
    unsigned char bytes[8] = {};
    EXPECT_EQ(linuxkernel::DecodePeer(bytes, sizeof bytes, &query), EPROTO);
    EXPECT_FALSE(query.answered);
}

struct LoopbackCase {
    const char *what;
    uint8_t family;
    const char *address;
    bool loopback;
};

class RemoteLoopback : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(RemoteLoopback, IsTheFamilysLoopbackRange) {
    // Only the family and the remote address are filled in; the answer must not need more.
    CloseWaitSocket socket{};
    socket.family = GetParam().family;
    // inet_pton writes 4 or 16 bytes in network order, depending on the family, straight into the
    // remote address. It returns 1 only for text valid in that family.
    ASSERT_EQ(inet_pton(socket.family, GetParam().address, socket.id.idiag_dst), 1);
    EXPECT_EQ(linuxkernel::RemoteIsLoopback(socket), GetParam().loopback);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RemoteLoopback,
    ::testing::Values(LoopbackCase{"v4_localhost", AF_INET, "127.0.0.1", true},
                      LoopbackCase{"v4_range", AF_INET, "127.200.3.4", true},
                      LoopbackCase{"v4_other", AF_INET, "10.0.0.1", false},
                      LoopbackCase{"v4_edge", AF_INET, "128.0.0.1", false},
                      LoopbackCase{"v6_loopback", AF_INET6, "::1", true},
                      LoopbackCase{"v6_other", AF_INET6, "::2", false},
                      LoopbackCase{"v6_mapped_loopback", AF_INET6, "::ffff:127.0.0.9", true},
                      LoopbackCase{"v6_mapped_other", AF_INET6, "::ffff:10.0.0.1", false},
                      LoopbackCase{"v6_any", AF_INET6, "::", false}),
    [](const ::testing::TestParamInfo<LoopbackCase> &info) { return info.param.what; });

} // namespace
