// Dead names of real sockets of this process: the send right of a socket
// whose receiving end the kernel reports gone is listed as a dead name, its
// receive right and queue stay; every live end keeps its send right.
#include "kernel/kernel.h"
#include "own_task.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using linuxkerneltest::TaskNames;

namespace {

constexpr mach_port_type_t kLive = MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE;
constexpr mach_port_type_t kDead = MACH_PORT_TYPE_DEAD_NAME | MACH_PORT_TYPE_RECEIVE;

// The socket asked about, what it holds unread, everything to close.
struct Made {
    int fd = -1;
    natural_t unread = 0;
    std::vector<int> held;
    std::string skip;
};

// Waits until fd has seen its peer's end of stream (or a datagram peer's
// close, which needs no wait).
void AwaitHangUp(int fd) {
    for (int i = 0; i < 200; i++) {
        pollfd one{fd, POLLRDHUP, 0};
        if (poll(&one, 1, 10) == 1 && (one.revents & (POLLRDHUP | POLLHUP)) != 0) {
            return;
        }
    }
    ADD_FAILURE() << "no hang-up seen on " << fd;
}

Made PairPeerClosed(int type) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, type, 0, pair), 0);
    EXPECT_EQ(write(pair[1], "abc", 3), 3);
    close(pair[1]);
    AwaitHangUp(pair[0]);
    return Made{pair[0], 3, {pair[0]}, {}};
}

Made StreamPeerClosed() {
    return PairPeerClosed(SOCK_STREAM);
}

Made SeqpacketPeerClosed() {
    return PairPeerClosed(SOCK_SEQPACKET);
}

sockaddr_un Abstract(const std::string &name, socklen_t *length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + 1, name.data(), name.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

std::string UniqueName(const char *what) {
    return std::string("unknown-dead-") + what + "-" + std::to_string(getpid());
}

// A unix datagram socket connected to a receiver bound at an abstract name
// of its own (what); the sender, the receiver in *receiver.
int ConnectedDatagram(const char *what, int *receiver) {
    socklen_t length = 0;
    sockaddr_un address = Abstract(UniqueName(what), &length);
    *receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
    EXPECT_EQ(bind(*receiver, reinterpret_cast<sockaddr *>(&address), length), 0);
    int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
    EXPECT_EQ(connect(sender, reinterpret_cast<sockaddr *>(&address), length), 0);
    return sender;
}

Made DatagramPeerGone() {
    int receiver = -1;
    int sender = ConnectedDatagram("dgram", &receiver);
    close(receiver);
    return Made{sender, 0, {sender}, {}};
}

Made DatagramPeerHeld() {
    int receiver = -1;
    int sender = ConnectedDatagram("dgram-held", &receiver);
    return Made{sender, 0, {sender, receiver}, {}};
}

Made DatagramUnconnected() {
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    return Made{fd, 0, {fd}, {}};
}

// Its own shutdown both ways, the peer still open: the peer still holds it.
Made StreamOwnShutdown() {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(shutdown(pair[0], SHUT_RDWR), 0);
    return Made{pair[0], 0, {pair[0], pair[1]}, {}};
}

// A client whose connection waits in a listener's queue: its peer has no
// file yet, but is there.
Made StreamWaitingClient(bool closeListener) {
    socklen_t length = 0;
    sockaddr_un address = Abstract(UniqueName(closeListener ? "refused" : "waiting"), &length);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    EXPECT_EQ(listen(listener, 4), 0);
    int client = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr *>(&address), length), 0);
    if (closeListener) {
        // The pending connection goes with the listener: the client is cut off.
        close(listener);
        return Made{client, 0, {client}, {}};
    }
    return Made{client, 0, {client, listener}, {}};
}

Made StreamClientWaiting() {
    return StreamWaitingClient(false);
}

Made StreamListenerClosed() {
    return StreamWaitingClient(true);
}

// A loopback TCP connection: *ours and *peer, accepted.
bool TcpPair(int family, int *ours, int *peer, std::string *skip) {
    int listener = socket(family, SOCK_STREAM, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto *in = reinterpret_cast<sockaddr_in *>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    }
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        *skip = std::string("no loopback of this family here: ") + strerror(errno);
        if (listener >= 0) {
            close(listener);
        }
        return false;
    }
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    EXPECT_EQ(listen(listener, 4), 0);
    *ours = socket(family, SOCK_STREAM, 0);
    EXPECT_EQ(connect(*ours, reinterpret_cast<sockaddr *>(&address), length), 0);
    *peer = accept(listener, nullptr, nullptr);
    close(listener);
    return true;
}

// In CLOSE_WAIT after the peer's close (it had nothing unread, so it sent
// FIN, not a reset): the peer is an orphan that no process holds.
Made TcpPeerClosed(int family) {
    Made made;
    int peer = -1;
    if (!TcpPair(family, &made.fd, &peer, &made.skip)) {
        return made;
    }
    EXPECT_EQ(write(peer, "12345", 5), 5);
    close(peer);
    AwaitHangUp(made.fd);
    // The kernel counts the FIN in the unread bytes, as ss's Recv-Q does.
    made.unread = 5 + 1;
    made.held = {made.fd};
    return made;
}

Made Tcp4PeerClosed() {
    return TcpPeerClosed(AF_INET);
}

Made Tcp6PeerClosed() {
    return TcpPeerClosed(AF_INET6);
}

// In CLOSE_WAIT after the peer's shutdown of its sending side: the peer
// still reads, so the send right is alive.
Made TcpPeerHalfClosed() {
    Made made;
    int peer = -1;
    if (!TcpPair(AF_INET, &made.fd, &peer, &made.skip)) {
        return made;
    }
    EXPECT_EQ(shutdown(peer, SHUT_WR), 0);
    AwaitHangUp(made.fd);
    made.unread = 1; // the FIN
    made.held = {made.fd, peer};
    return made;
}

Made TcpEstablished() {
    Made made;
    int peer = -1;
    if (!TcpPair(AF_INET, &made.fd, &peer, &made.skip)) {
        return made;
    }
    made.held = {made.fd, peer};
    return made;
}

struct DeadCase {
    const char *what;
    Made (*make)();
    mach_port_type_t type;
};

class DeadName : public ::testing::TestWithParam<DeadCase> {};

TEST_P(DeadName, StandsForTheSendRightOfAGoneEnd) {
    Made made = GetParam().make();
    if (!made.skip.empty()) {
        GTEST_SKIP() << made.skip;
    }
    ASSERT_GE(made.fd, 0);
    {
        TaskNames names(getpid());
        auto name = static_cast<mach_port_name_t>(made.fd);
        EXPECT_EQ(names.TypeOf(name), GetParam().type);
        mach_port_urefs_t refs = 0;
        bool dead = (GetParam().type & MACH_PORT_TYPE_DEAD_NAME) != 0;
        EXPECT_EQ(mach_port_get_refs(names.task(), name, MACH_PORT_RIGHT_DEAD_NAME, &refs),
                  dead ? KERN_SUCCESS : KERN_INVALID_RIGHT);
        EXPECT_EQ(mach_port_get_refs(names.task(), name, MACH_PORT_RIGHT_SEND, &refs),
                  dead ? KERN_INVALID_RIGHT : KERN_SUCCESS);
        // The receive right and what waits in it stay; no send right, no S.
        mach_port_status_t status{};
        mach_msg_type_number_t count = MACH_PORT_RECEIVE_STATUS_COUNT;
        ASSERT_EQ(mach_port_get_attributes(names.task(), name, MACH_PORT_RECEIVE_STATUS,
                                           reinterpret_cast<mach_port_info_t>(&status), &count),
                  KERN_SUCCESS);
        EXPECT_EQ(status.mps_msgcount, made.unread);
        EXPECT_EQ(status.mps_srights, dead ? 0 : 1);
    }
    for (int fd : made.held) {
        close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, DeadName,
    ::testing::Values(DeadCase{"unix_stream_peer_closed", StreamPeerClosed, kDead},
                      DeadCase{"unix_seqpacket_peer_closed", SeqpacketPeerClosed, kDead},
                      DeadCase{"unix_dgram_peer_gone", DatagramPeerGone, kDead},
                      DeadCase{"unix_stream_listener_closed", StreamListenerClosed, kDead},
                      DeadCase{"tcp_close_wait_peer_closed", Tcp4PeerClosed, kDead},
                      DeadCase{"tcp6_close_wait_peer_closed", Tcp6PeerClosed, kDead},
                      DeadCase{"unix_dgram_peer_held", DatagramPeerHeld, kLive},
                      DeadCase{"unix_dgram_unconnected", DatagramUnconnected, kLive},
                      DeadCase{"unix_stream_own_shutdown", StreamOwnShutdown, kLive},
                      DeadCase{"unix_stream_client_waiting", StreamClientWaiting, kLive},
                      DeadCase{"tcp_close_wait_peer_half_closed", TcpPeerHalfClosed, kLive},
                      DeadCase{"tcp_established", TcpEstablished, kLive}),
    [](const ::testing::TestParamInfo<DeadCase> &info) { return info.param.what; });

} // namespace
