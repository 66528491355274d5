// The dumps -e reads other ends from: unix sockets with their peer, name and
// waiting clients, TCP and UDP with their addresses. Decoded from crafted
// messages (malformed ones included) and from the kernel's own answer about
// sockets this test makes.
#include "kernel/linux/netlink/inet_end_dump.h"
#include "kernel/linux/netlink/net_namespace.h"
#include "kernel/linux/netlink/sock_diag.h"
#include "kernel/linux/netlink/unix_peer_dump.h"
#include "netlink_bytes.h"
#include "owned_fd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unordered_map>
#include <vector>

namespace {

using linuxkernel::DecodeInetEnd;
using linuxkernel::DecodeUnixPeer;
using linuxkernel::InetEnd;
using linuxkernel::InetEndSink;
using linuxkernel::UnixPeer;
using linuxkernel::WalkSockDiagMessages;
using linuxkerneltest::Append;
using linuxkerneltest::AppendAttribute;
using linuxkerneltest::Bytes;
using Peers = std::unordered_map<uint64_t, UnixPeer>;

// Fixes the message type to the one sock_diag replies carry, so each test supplies only the
// payload.
void AppendMessage(Bytes *out, const Bytes &payload) {
    linuxkerneltest::AppendMessage(out, SOCK_DIAG_BY_FAMILY, payload);
}

// Lays out a reply as the kernel does: the fixed unix_diag_msg, then the attributes in the order
// given. Data is taken as it is, so a test can pass an attribute of the wrong size.
Bytes UnixSocket(uint32_t inode, uint8_t state,
                 const std::vector<std::pair<uint16_t, Bytes>> &attributes) {
    unix_diag_msg message{};
    message.udiag_family = AF_UNIX;
    message.udiag_type = SOCK_STREAM;
    message.udiag_state = state;
    message.udiag_ino = inode;
    Bytes payload;
    Append(&payload, message);
    // Attributes start on a 4-byte boundary after the fixed part.
    payload.resize(NLMSG_ALIGN(payload.size()));
    for (const auto &[type, data] : attributes) {
        AppendAttribute(&payload, type, data);
    }
    return payload;
}

// Values go in host byte order, which is how netlink carries the inode numbers used here.
Bytes Words(std::vector<uint32_t> values) {
    Bytes data;
    for (uint32_t value : values) {
        Append(&data, value);
    }
    return data;
}

// Runs a decoder over every message in a crafted buffer and returns the walk's error code. The
// done flag is required by the call, but these tests have no use for it.
int Walk(const Bytes &buffer, linuxkernel::SockDiagDecoder decode, void *context) {
    bool done = false;
    return WalkSockDiagMessages(buffer.data(), buffer.size(), decode, context, &done);
}

TEST(UnixPeers, PeerNameAndWaitingClientsAreDecoded) {
    Bytes buffer;
    // A name starting with a zero byte is an abstract one. UNIX_DIAG_ICONS is an array of inodes,
    // one for each client still waiting, so two words must become two pending entries.
    AppendMessage(&buffer, UnixSocket(10, 10,
                                      {{UNIX_DIAG_NAME, Bytes{0, 'a', 'b'}},
                                       {UNIX_DIAG_ICONS, Words({11, 12})}}));
    AppendMessage(
        &buffer,
        UnixSocket(20, 1, {{UNIX_DIAG_PEER, Words({21})}, {UNIX_DIAG_NAME, Bytes{'/', 'x', 0}}}));
    // No attributes at all is a valid message: the socket is still recorded, with nothing pending.
    AppendMessage(&buffer, UnixSocket(30, 7, {}));
    Peers peers;
    ASSERT_EQ(Walk(buffer, DecodeUnixPeer, &peers), 0);
    ASSERT_EQ(peers.size(), 3u);
    EXPECT_EQ(peers[10].state, 10);
    // The length is given because a plain C string would end at the first zero byte. Names are
    // kept byte for byte, including the trailing zero of the path below.
    EXPECT_EQ(peers[10].name, std::string("\0ab", 3));
    EXPECT_EQ(peers[10].pending, (std::vector<uint64_t>{11, 12}));
    EXPECT_EQ(peers[10].peer, 0u);
    EXPECT_EQ(peers[20].peer, 21u);
    EXPECT_EQ(peers[20].name, std::string("/x\0", 3));
    EXPECT_TRUE(peers[30].pending.empty());
}

TEST(UnixPeers, MalformedMessagesAreRefusedAndRandomBytesAreSafe) {
    Bytes payload = UnixSocket(10, 1, {{UNIX_DIAG_PEER, Bytes{1, 2}}}); // peer too short
    Peers peers;
    EXPECT_EQ(DecodeUnixPeer(payload.data(), payload.size(), &peers), EPROTO);
    payload = UnixSocket(10, 1, {{UNIX_DIAG_PEER, Words({5})}});
    // The attribute claims 8 bytes, 4 of header and 4 of data, but only 7 are left, so its length
    // runs past the end of the message.
    EXPECT_EQ(DecodeUnixPeer(payload.data(), payload.size() - 1, &peers), EPROTO);
    // One byte less than the fixed part, so not even the header can be read.
    EXPECT_EQ(DecodeUnixPeer(payload.data(), sizeof(unix_diag_msg) - 1, &peers), EPROTO);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. Lengths run
    // from 0 to 159, which covers empty input and input shorter than the fixed part.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; round++) {
        Bytes noise(random() % 160);
        for (unsigned char &byte : noise) {
            byte = static_cast<unsigned char>(random());
        }
        Peers any;
        int err = DecodeUnixPeer(noise.data(), noise.size(), &any);
        // Noise may happen to form a valid message, so success is allowed too; a different error
        // code is not.
        EXPECT_TRUE(err == 0 || err == EPROTO);
    }
}

// A TCP connection without an inode (waiting to be accepted, or closed
// and finishing) is kept, as the end of its peer; a UDP one is not.
TEST(InetEnds, AddressesAndPortsAreDecodedAndOnlyTcpKeepsSocketsWithoutInode) {
    inet_diag_msg message{};
    message.idiag_family = AF_INET6;
    message.idiag_state = 1;
    message.idiag_inode = 77;
    message.id.idiag_sport = htons(5000);
    message.id.idiag_dport = htons(6000);
    inet_pton(AF_INET6, "::1", message.id.idiag_src);
    inet_pton(AF_INET6, "fe80::2", message.id.idiag_dst);
    Bytes payload;
    Append(&payload, message);
    Bytes buffer;
    AppendMessage(&buffer, payload);
    message.idiag_inode = 0; // in an accept queue: no descriptor holds it yet
    message.id.idiag_sport = htons(5001);
    payload.clear();
    Append(&payload, message);
    AppendMessage(&buffer, payload);
    std::vector<InetEnd> sockets;
    // The record does not name its protocol or namespace, so the sink supplies both and the
    // decoder copies them into each end: here TCP and namespace 3.
    InetEndSink sink{IPPROTO_TCP, 3, &sockets};
    ASSERT_EQ(Walk(buffer, DecodeInetEnd, &sink), 0);
    ASSERT_EQ(sockets.size(), 2u);
    const InetEnd &socket = sockets[0];
    EXPECT_EQ(socket.inode, 77u);
    EXPECT_EQ(socket.space, 3u);
    EXPECT_EQ(socket.protocol, IPPROTO_TCP);
    // Ports come out in host order, although the record holds them in network order.
    EXPECT_EQ(socket.localPort, 5000);
    EXPECT_EQ(socket.remotePort, 6000);
    in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    EXPECT_EQ(memcmp(socket.local, &loopback, 16), 0);
    // Addresses stay in network order, so the first byte of fe80::2 is 0xfe.
    EXPECT_EQ(socket.remote[0], 0xfe);
    EXPECT_EQ(sockets[1].inode, 0u);
    EXPECT_EQ(sockets[1].localPort, 5001);
    EXPECT_EQ(sockets[1].state, 1);
    std::vector<InetEnd> datagrams;
    // The same two records read as UDP: only the one with inode 77 is left.
    InetEndSink udp{IPPROTO_UDP, 3, &datagrams};
    ASSERT_EQ(Walk(buffer, DecodeInetEnd, &udp), 0);
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(datagrams[0].inode, 77u);
    EXPECT_EQ(DecodeInetEnd(payload.data(), sizeof(inet_diag_msg) - 1, &sink), EPROTO);
}

// The kernel's own answer: a socket pair's ends name each other, and a
// listener names the client whose connection it has not accepted.
TEST(UnixPeers, TheKernelNamesPeersAndWaitingClients) {
    Fd diag(linuxkernel::MakeSockDiagSocket());
    if (diag.fd < 0) {
        GTEST_SKIP() << "no NETLINK_SOCK_DIAG socket: " << strerror(errno);
    }
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Fd a(pair[0]);
    Fd b(pair[1]);
    Fd listener(socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = "portspace-ends-test-" + std::to_string(getpid());
    // Copying from the second byte leaves sun_path[0] zero, which makes the name abstract: no file
    // is created and none has to be removed. The process id keeps parallel runs from binding the
    // same name.
    memcpy(address.sun_path + 1, name.data(), name.size());
    // An abstract name has no terminator, so the length decides where it ends. It covers the
    // family field, the leading zero and the name: for process id 1234 that is 2 + 1 + 24 = 27.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(listen(listener.fd, 4), 0);
    Fd client(socket(AF_UNIX, SOCK_STREAM, 0));
    // On a Unix stream socket connect returns as soon as the backlog has room, without an accept.
    // The client therefore stays in the listener's queue while the kernel is asked.
    ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr *>(&address), length), 0);

    Peers peers;
    ASSERT_EQ(linuxkernel::QueryUnixPeers(diag.fd, &peers), 0);
    // Indexing adds an empty entry for an inode the dump lacks, so a missing socket shows up as
    // peer 0 and fails the comparison.
    EXPECT_EQ(peers[InodeOf(a.fd)].peer, InodeOf(b.fd));
    EXPECT_EQ(peers[InodeOf(b.fd)].peer, InodeOf(a.fd));
    // This reference survives the lookup of the client further down, even if that inserts:
    // unordered_map does not move its elements.
    const UnixPeer &listening = peers[InodeOf(listener.fd)];
    EXPECT_EQ(listening.state, 10);
    EXPECT_EQ(listening.name, std::string(1, '\0') + name);
    EXPECT_EQ(listening.pending, (std::vector<uint64_t>{InodeOf(client.fd)}));
    // Until it is accepted, the server side of the connection has no inode.
    EXPECT_EQ(peers[InodeOf(client.fd)].peer, 0u);
}

} // namespace
