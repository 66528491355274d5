/*
 * Checks how TCP socket queues are read from the kernel's sock_diag answers, first on hand-built
 * netlink bytes and then on real loopback sockets. The append helpers lay messages one after
 * another in a buffer, WalkSockDiagMessages walks it with DecodeInetSocket, and a MapSink gathers
 * the results by inode for comparison. The live tests bring a listener and an accepted connection
 * into a known state, wait until the kernel reports that state, and only then query it. For a
 * listener the two queue figures are pending connections and backlog, not bytes.
 */
#include "kernel/linux/netlink/inet_diag.h"
#include "kernel/linux/netlink/net_namespace.h"
#include "owned_fd.h"
#include "queue_map.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <vector>

namespace {

using linuxkernel::DecodeInetSocket;
using linuxkernel::QueryInetQueues;
using linuxkernel::SocketQueue;
using linuxkernel::WalkSockDiagMessages;
using linuxkerneltest::MapSink;
using Queues = linuxkerneltest::QueueMap;

using Bytes = std::vector<unsigned char>;

// Writes one netlink message: header, payload, padding. The length in the header leaves the
// padding out, as netlink has it: a payload of 71 bytes gives nlmsg_len 87, while the buffer grows
// by 88.
void AppendMessage(Bytes *out, uint16_t type, const void *payload, size_t length) {
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + length);
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_MULTI;
    const auto *raw = reinterpret_cast<const unsigned char *>(&header);
    out->insert(out->end(), raw, raw + sizeof header);
    const auto *bytes = static_cast<const unsigned char *>(payload);
    out->insert(out->end(), bytes, bytes + length);
    // Aligning the size of the whole buffer aligns this message only because the buffer held
    // whole, padded messages before. The next header then starts on a 4-byte boundary.
    out->resize(NLMSG_ALIGN(out->size()));
}

// The extra bytes are zeros behind the fixed record, in the place where attributes would stand;
// they count in the message's length.
void AppendSocket(Bytes *out, uint32_t inode, uint8_t state, uint32_t rqueue, uint32_t wqueue,
                  size_t extra = 0) {
    Bytes payload(sizeof(inet_diag_msg) + extra, 0);
    inet_diag_msg message{};
    message.idiag_family = AF_INET;
    message.idiag_state = state;
    message.idiag_inode = inode;
    message.idiag_rqueue = rqueue;
    message.idiag_wqueue = wqueue;
    memcpy(payload.data(), &message, sizeof message);
    AppendMessage(out, SOCK_DIAG_BY_FAMILY, payload.data(), payload.size());
}

// The end of a dump carries an int: 0 for success, or a negative errno if the dump failed on the
// way.
void AppendDone(Bytes *out, int error) {
    AppendMessage(out, NLMSG_DONE, &error, sizeof error);
}

// The error is a positive errno, although the messages carry it negated. It is independent of
// done: a dump that ends with a failure has both an error and done set.
struct DecodeCase {
    const char *name;
    Bytes buffer;
    int error;
    bool done;
    Queues queues;
};

// The good answer, also used by the truncation test. The socket in TIME_WAIT has inode 0, which
// could not be a key for any descriptor, so two entries come out of three records.
Bytes ListenerConnectedAndTimeWait() {
    Bytes out;
    AppendSocket(&out, 700, linuxkernel::kListening, 3, 128);
    AppendSocket(&out, 701, TCP_ESTABLISHED, 42, 9, 24); // attributes behind it are skipped
    AppendSocket(&out, 0, TCP_TIME_WAIT, 0, 0);          // no descriptor: no entry
    AppendDone(&out, 0);
    return out;
}

// One byte less than the fixed record: the message itself is whole and its length is right, but
// the decoder must not read the record from it.
Bytes TruncatedRecord() {
    Bytes out;
    inet_diag_msg message{};
    AppendMessage(&out, SOCK_DIAG_BY_FAMILY, &message, sizeof message - 1);
    return out;
}

// The error follows a good record. What was passed to the sink before it stays there, so the case
// expects both EPERM and the entry for inode 5.
Bytes KernelError() {
    Bytes out;
    AppendSocket(&out, 5, TCP_ESTABLISHED, 1, 0);
    nlmsgerr error{};
    error.error = -EPERM;
    AppendMessage(&out, NLMSG_ERROR, &error, sizeof error);
    return out;
}

Bytes FailedDump() {
    Bytes out;
    AppendDone(&out, -ENOBUFS);
    return out;
}

// A dump may come in several reads. A buffer that ends without NLMSG_DONE is no error; done stays
// false and tells the caller to read on.
Bytes NoDoneYet() {
    Bytes out;
    AppendSocket(&out, 9, TCP_CLOSE_WAIT, 0, 1);
    return out;
}

class InetDiagDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(InetDiagDecodeTest, Decodes) {
    const DecodeCase &c = GetParam();
    Queues queues;
    bool done = false;
    linuxkernel::QueueSink sink = MapSink(&queues);
    EXPECT_EQ(
        WalkSockDiagMessages(c.buffer.data(), c.buffer.size(), DecodeInetSocket, &sink, &done),
        c.error);
    EXPECT_EQ(done, c.done);
    // Comparing the sizes first catches entries that should not be there; the loop below would
    // only find missing or wrong ones.
    ASSERT_EQ(queues.size(), c.queues.size());
    for (const auto &[inode, want] : c.queues) {
        auto got = queues.find(inode);
        ASSERT_NE(got, queues.end()) << inode;
        EXPECT_EQ(got->second.rqueue, want.rqueue) << inode;
        EXPECT_EQ(got->second.wqueue, want.wqueue) << inode;
        EXPECT_EQ(got->second.state, want.state) << inode;
    }
}

// The expected queues are written as inode, then rqueue, wqueue and state. An empty buffer is
// EPROTO, unlike NoDoneYet: an answer with no message at all is not taken for a part of a dump.
INSTANTIATE_TEST_SUITE_P(
    Cases, InetDiagDecodeTest,
    testing::Values(
        DecodeCase{"ListenerConnectedAndTimeWait",
                   ListenerConnectedAndTimeWait(),
                   0,
                   true,
                   {{700, {3, 128, linuxkernel::kListening}}, {701, {42, 9, TCP_ESTABLISHED}}}},
        DecodeCase{"TruncatedRecord", TruncatedRecord(), EPROTO, false, {}},
        DecodeCase{"KernelError", KernelError(), EPERM, false, {{5, {1, 0, TCP_ESTABLISHED}}}},
        DecodeCase{"FailedDump", FailedDump(), ENOBUFS, true, {}},
        DecodeCase{"NoDoneYet", NoDoneYet(), 0, false, {{9, {0, 1, TCP_CLOSE_WAIT}}}},
        DecodeCase{"Empty", {}, EPROTO, false, {}}),
    [](const testing::TestParamInfo<DecodeCase> &info) { return info.param.name; });

// The three records take 88, 112 and 88 bytes, so a cut at 88, 200 or 288 falls between messages
// and may look like a dump that goes on. Other cuts split a message. In no case may a cut answer
// count as finished.
TEST(InetDiagDecodeTest, EveryTruncationIsAnErrorOrIncomplete) {
    Bytes whole = ListenerConnectedAndTimeWait();
    for (size_t length = 0; length < whole.size(); length++) {
        // A copy of exactly that length, so that a read past it is caught by ASan.
        std::unique_ptr<unsigned char[]> copy(new unsigned char[length + 1]);
        memcpy(copy.get(), whole.data(), length);
        Queues queues;
        bool done = false;
        linuxkernel::QueueSink sink = MapSink(&queues);
        int error = WalkSockDiagMessages(copy.get(), length, DecodeInetSocket, &sink, &done);
        EXPECT_TRUE(error == EPROTO || (error == 0 && !done)) << length;
    }
}

// Waits until the listener's accept queue holds count connections (TCP_INFO
// gives a listener's queue length as tcpi_unacked).
bool AwaitPending(int listener, unsigned count) {
    // Up to 500 looks, 10 ms apart, so about five seconds at most. Waiting is needed because
    // connect can return in the client before the listener has the connection in its queue.
    for (int attempt = 0; attempt < 500; attempt++) {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
            return false;
        }
        // The count must match exactly, which lets the same function wait for the queue to grow to
        // three and later to shrink to two.
        if (info.tcpi_unacked == count) {
            return true;
        }
        poll(nullptr, 0, 10);
    }
    return false;
}

// The same polling for the receiving end of a connection: FIONREAD gives the bytes that have
// arrived and are not read yet. It returns false after about five seconds or when the ioctl fails.
bool AwaitUnread(int fd, int bytes) {
    for (int attempt = 0; attempt < 500; attempt++) {
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) != 0) {
            return false;
        }
        if (queued == bytes) {
            return true;
        }
        poll(nullptr, 0, 10);
    }
    return false;
}

// A listener (backlog 7) with two pending connections and one accepted
// connection with 33 unread bytes, over the loopback of one family.
void CheckLiveFamily(int family) {
    // Large enough for either family and zeroed, so the port is 0 and the kernel picks a free one
    // at bind. The getsockname call below puts the chosen port into the same storage, which the
    // clients then connect to.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    } else {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        length = sizeof *v6;
    }
    auto *raw = reinterpret_cast<sockaddr *>(&address);
    Fd listener(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(listener.fd, 0);
    // A machine without IPv6 has no ::1 to bind, which is a reason to skip, not to fail. The skip
    // returns from this function alone; the tests calling it do nothing afterwards.
    if (bind(listener.fd, raw, length) != 0) {
        GTEST_SKIP() << "no loopback address for family " << family << ": " << strerror(errno);
    }
    ASSERT_EQ(listen(listener.fd, 7), 0);
    ASSERT_EQ(getsockname(listener.fd, raw, &length), 0);
    Fd first(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    Fd second(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    Fd third(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    for (const Fd *client : {&first, &second, &third}) {
        ASSERT_EQ(connect(client->fd, raw, length), 0);
    }
    // All three connections must be queued before one is accepted. The clients connected one after
    // another, and accept takes the oldest, so the accepted socket is the peer of first, the one
    // written to below.
    ASSERT_TRUE(AwaitPending(listener.fd, 3));
    Fd accepted(accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.fd, 0);
    const std::string bytes(33, 'x');
    ASSERT_EQ(write(first.fd, bytes.data(), bytes.size()), 33);
    // Both waits settle the state before the query: 33 bytes have reached the accepted socket, and
    // the listener's queue is down to the two connections left.
    ASSERT_TRUE(AwaitUnread(accepted.fd, 33));
    ASSERT_TRUE(AwaitPending(listener.fd, 2));

    Fd diag(linuxkernel::MakeSockDiagSocket());
    ASSERT_GE(diag.fd, 0);
    Queues queues;
    ASSERT_EQ(QueryInetQueues(diag.fd, static_cast<uint8_t>(family), IPPROTO_TCP, MapSink(&queues)),
              0);
    // Entries are found by the inode of the test's own descriptors, so other TCP sockets in the
    // namespace do not disturb the result.
    auto listening = queues.find(InodeOf(listener.fd));
    ASSERT_NE(listening, queues.end());
    EXPECT_EQ(listening->second.state, linuxkernel::kListening);
    // For a listener rqueue is the number of connections waiting to be accepted, 3 - 1 = 2, and
    // wqueue the backlog given to listen, 7.
    EXPECT_EQ(listening->second.rqueue, 2u);
    EXPECT_EQ(listening->second.wqueue, 7u);
    auto receiving = queues.find(InodeOf(accepted.fd));
    ASSERT_NE(receiving, queues.end());
    EXPECT_EQ(receiving->second.state, TCP_ESTABLISHED);
    EXPECT_EQ(receiving->second.rqueue, 33u);
    // The dump of one family holds none of the other's sockets.
    Queues other;
    // The same diag socket serves a second query, so this also relies on the first one having read
    // its dump to the end.
    int otherFamily = family == AF_INET ? AF_INET6 : AF_INET;
    ASSERT_EQ(
        QueryInetQueues(diag.fd, static_cast<uint8_t>(otherFamily), IPPROTO_TCP, MapSink(&other)),
        0);
    EXPECT_EQ(other.count(InodeOf(listener.fd)), 0u);
}

TEST(InetDiagLiveTest, ListenerBacklogAndUnreadBytesIPv4) {
    CheckLiveFamily(AF_INET);
}

TEST(InetDiagLiveTest, ListenerBacklogAndUnreadBytesIPv6) {
    CheckLiveFamily(AF_INET6);
}

} // namespace
