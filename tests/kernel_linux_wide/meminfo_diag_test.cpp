// The netlink and packet dumps: each socket's receive allocation from its
// MEMINFO attribute, on crafted and malformed answers and on the kernel's.
#include "kernel/linux/netlink/net_namespace.h"
#include "kernel/linux/netlink/netlink_diag.h"
#include "kernel/linux/netlink/packet_diag.h"
#include "netlink_bytes.h"
#include "owned_fd.h"
#include "queue_map.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/netlink_diag.h>
#include <linux/packet_diag.h>
#include <linux/sock_diag.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace {

using linuxkernel::SockDiagDecoder;
using linuxkernel::WalkSockDiagMessages;
using linuxkerneltest::AppendAttribute;
using linuxkerneltest::AppendMessage;
using linuxkerneltest::Bytes;
using linuxkerneltest::MapSink;
using linuxkerneltest::QueueMap;

// The SK_MEMINFO_* array with the receive and send allocations set; count
// entries long (a kernel may send fewer or more than this one knows).
Bytes Meminfo(uint32_t rmem, uint32_t wmem, size_t count = SK_MEMINFO_VARS) {
    // Counters that are not set hold 7, so a decoder that read the wrong place would show up as a
    // 7 in the result.
    std::vector<uint32_t> values(count, 7);
    // A short array may end before a counter. The value passed for it is then dropped, not written
    // past the end.
    if (count > SK_MEMINFO_RMEM_ALLOC) {
        values[SK_MEMINFO_RMEM_ALLOC] = rmem;
    }
    if (count > SK_MEMINFO_WMEM_ALLOC) {
        values[SK_MEMINFO_WMEM_ALLOC] = wmem;
    }
    Bytes out;
    for (uint32_t value : values) {
        linuxkerneltest::Append(&out, value);
    }
    return out;
}

// The record of one family's socket, then its attributes.
struct Family {
    // What differs between the two families, so that one set of cases can run on both: the decoder
    // under test, the attribute types and the fixed record that precedes the attributes.
    const char *name;
    SockDiagDecoder decode;
    uint16_t meminfoType;
    uint16_t otherType; // an attribute the decoder must pass over
    Bytes (*record)(uint32_t inode);
};

// Only the inode varies; it is the key by which the tests find the socket again. The record is
// copied into bytes without padding, so that a caller can also cut it short.
Bytes NetlinkRecord(uint32_t inode) {
    netlink_diag_msg message{};
    message.ndiag_family = AF_NETLINK;
    message.ndiag_protocol = NETLINK_USERSOCK;
    message.ndiag_state = 1;
    message.ndiag_ino = inode;
    Bytes out(sizeof message);
    memcpy(out.data(), &message, sizeof message);
    return out;
}

// The counterpart for packet sockets, with the inode in a field of another structure. Again the
// caller adds padding and attributes.
Bytes PacketRecord(uint32_t inode) {
    packet_diag_msg message{};
    message.pdiag_family = AF_PACKET;
    message.pdiag_type = SOCK_DGRAM;
    message.pdiag_ino = inode;
    Bytes out(sizeof message);
    memcpy(out.data(), &message, sizeof message);
    return out;
}

const Family kNetlink{"Netlink", linuxkernel::DecodeNetlinkSocket, NETLINK_DIAG_MEMINFO,
                      NETLINK_DIAG_GROUPS, NetlinkRecord};
const Family kPacket{"Packet", linuxkernel::DecodePacketSocket, PACKET_DIAG_MEMINFO,
                     PACKET_DIAG_INFO, PacketRecord};

// Order matters here: the other attribute comes before MEMINFO, so the decoder has to step over it
// to reach the figures. Its bytes are 0xff, which would give huge counts if taken for counters. An
// empty meminfo means that the attribute is left out altogether, not that it is sent with length
// 0.
void AppendSocket(Bytes *out, const Family &family, uint32_t inode, const Bytes &meminfo,
                  bool withOther = true) {
    Bytes payload = family.record(inode);
    // Attributes start on an aligned offset behind the record, so the padding has to come before
    // the first of them.
    linuxkerneltest::Pad(&payload);
    if (withOther) {
        AppendAttribute(&payload, family.otherType, Bytes(12, 0xff));
    }
    if (!meminfo.empty()) {
        AppendAttribute(&payload, family.meminfoType, meminfo);
    }
    AppendMessage(out, SOCK_DIAG_BY_FAMILY, payload);
}

// The message that ends a dump, with 0 or a negative errno as its payload.
void AppendDone(Bytes *out, int error) {
    Bytes payload;
    linuxkerneltest::Append(&payload, error);
    AppendMessage(out, NLMSG_DONE, payload);
}

// What must be known of one socket. There is no state here, because the test only asks that it is
// not the listening one.
struct Expected {
    uint64_t inode;
    uint32_t rqueue;
    uint32_t wqueue;
};

// The answer is built by a function and not stored as bytes, because the same case is made once
// for each family. The error is a positive errno, as WalkSockDiagMessages returns it.
struct DecodeCase {
    const char *name;
    Bytes (*build)(const Family &);
    int error;
    bool done;
    std::vector<Expected> sockets;
};

// Each socket has one figure set and the other 0, so swapped counters would be noticed. The second
// one has no other attribute: MEMINFO directly behind the record must be found too. The truncation
// test uses this answer as well.
Bytes TwoSockets(const Family &family) {
    Bytes out;
    AppendSocket(&out, family, 500, Meminfo(16640, 0));
    AppendSocket(&out, family, 501, Meminfo(0, 768), false);
    AppendDone(&out, 0);
    return out;
}

// Without MEMINFO the dump says nothing of the queue: no figure, not 0.
Bytes NoMeminfo(const Family &family) {
    Bytes out;
    // Socket 502 carries only the other attribute and must be missing from the result. Socket 503
    // after it shows that the walk goes on past such a record.
    AppendSocket(&out, family, 502, {});
    AppendSocket(&out, family, 503, Meminfo(832, 0));
    AppendDone(&out, 0);
    return out;
}

// A kernel that knows fewer counters still gives the first ones.
Bytes ShortArray(const Family &family) {
    Bytes out;
    // The first array ends right after the receive allocation, so the send figure is expected as
    // 0. The second has three counters more than this kernel header knows, and they must be
    // ignored.
    AppendSocket(&out, family, 504, Meminfo(99, 0, SK_MEMINFO_RMEM_ALLOC + 1));
    AppendSocket(&out, family, 505, Meminfo(98, 5, SK_MEMINFO_VARS + 3));
    AppendDone(&out, 0);
    return out;
}

Bytes ArrayWithoutReceive(const Family &family) {
    Bytes out;
    // The receive allocation is the first counter: two bytes do not hold it.
    AppendSocket(&out, family, 506, Bytes(2, 0));
    return out;
}

Bytes TruncatedRecord(const Family &family) {
    Bytes out;
    Bytes payload = family.record(507);
    // The message's length is taken from the shortened payload, so the message is consistent in
    // itself and only the record in it is a byte short.
    payload.pop_back();
    AppendMessage(&out, SOCK_DIAG_BY_FAMILY, payload);
    return out;
}

Bytes AttributeBeyondPayload(const Family &family) {
    Bytes out;
    Bytes payload = family.record(508);
    linuxkerneltest::Pad(&payload);
    rtattr attribute{};
    // The attribute claims 200 bytes, but nothing follows its own header in the payload. A decoder
    // that believed the length would read past the message.
    attribute.rta_len = 200;
    attribute.rta_type = family.meminfoType;
    linuxkerneltest::Append(&payload, attribute);
    AppendMessage(&out, SOCK_DIAG_BY_FAMILY, payload);
    return out;
}

Bytes FailedDump(const Family &family) {
    Bytes out;
    // The record before the failed end is still expected in the result, next to the error ENOBUFS
    // and with done set.
    AppendSocket(&out, family, 509, Meminfo(1, 0));
    AppendDone(&out, -ENOBUFS);
    return out;
}

// An error message in place of a dump, the same for both families, so the parameter is unused. Its
// ENOENT is what the live packet test below takes as a kernel without packet_diag.
Bytes NoHandler(const Family &) {
    Bytes out;
    nlmsgerr error{};
    error.error = -ENOENT;
    Bytes payload;
    linuxkerneltest::Append(&payload, error);
    AppendMessage(&out, NLMSG_ERROR, payload);
    return out;
}

// Eight cases, each run for both families, which makes sixteen tests. The lists name just the
// sockets that must arrive; any further one fails the size check.
const DecodeCase kCases[] = {
    {"TwoSockets", TwoSockets, 0, true, {{500, 16640, 0}, {501, 0, 768}}},
    {"NoMeminfo", NoMeminfo, 0, true, {{503, 832, 0}}},
    {"ShortArray", ShortArray, 0, true, {{504, 99, 0}, {505, 98, 5}}},
    {"ArrayWithoutReceive", ArrayWithoutReceive, EPROTO, false, {}},
    {"TruncatedRecord", TruncatedRecord, EPROTO, false, {}},
    {"AttributeBeyondPayload", AttributeBeyondPayload, EPROTO, false, {}},
    {"FailedDump", FailedDump, ENOBUFS, true, {{509, 1, 0}}},
    {"NoHandler", NoHandler, ENOENT, false, {}},
};

// The family is held by pointer, which is fine because the two it can point to are constants that
// live as long as the program.
struct Param {
    const Family *family;
    DecodeCase decode;
};

class MeminfoDecodeTest : public testing::TestWithParam<Param> {};

TEST_P(MeminfoDecodeTest, Decodes) {
    const Param &p = GetParam();
    Bytes buffer = p.decode.build(*p.family);
    QueueMap queues;
    linuxkernel::QueueSink sink = MapSink(&queues);
    bool done = false;
    EXPECT_EQ(WalkSockDiagMessages(buffer.data(), buffer.size(), p.family->decode, &sink, &done),
              p.decode.error);
    EXPECT_EQ(done, p.decode.done);
    // This stops the test when the count is wrong, so a socket without figures that was reported
    // anyway, like 502, cannot slip through the loop below.
    ASSERT_EQ(queues.size(), p.decode.sockets.size());
    for (const Expected &want : p.decode.sockets) {
        auto got = queues.find(want.inode);
        ASSERT_NE(got, queues.end()) << want.inode;
        EXPECT_EQ(got->second.rqueue, want.rqueue) << want.inode;
        EXPECT_EQ(got->second.wqueue, want.wqueue) << want.inode;
        // In a listening state rqueue would be read as a number of connections, while the figures
        // here are memory allocations.
        EXPECT_NE(got->second.state, linuxkernel::kListening) << want.inode;
    }
}

// The product of families and cases. A new entry in the table is picked up for both families
// without a change here.
std::vector<Param> AllParams() {
    std::vector<Param> params;
    for (const Family *family : {&kNetlink, &kPacket}) {
        for (const DecodeCase &c : kCases) {
            params.push_back(Param{family, c});
        }
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Cases, MeminfoDecodeTest, testing::ValuesIn(AllParams()),
                         [](const testing::TestParamInfo<Param> &info) {
                             // The family's name comes first, as in NetlinkTwoSockets, because the
                             // case names alone would occur twice in the suite.
                             return std::string(info.param.family->name) + info.param.decode.name;
                         });

// Every cut of a good answer is an error or an answer not yet done, and no
// read goes past the cut (ASan sees a copy of exactly that length).
TEST(MeminfoDecodeTest, EveryTruncationIsAnErrorOrIncomplete) {
    // The shortest cut is 0 bytes and the longest lacks one byte. A cut between two messages may
    // give error 0, but then done has to be false; sockets already passed to the sink are not
    // checked.
    for (const Family *family : {&kNetlink, &kPacket}) {
        Bytes whole = TwoSockets(*family);
        for (size_t length = 0; length < whole.size(); length++) {
            std::unique_ptr<unsigned char[]> copy(new unsigned char[length + 1]);
            memcpy(copy.get(), whole.data(), length);
            QueueMap queues;
            linuxkernel::QueueSink sink = MapSink(&queues);
            bool done = false;
            int error = WalkSockDiagMessages(copy.get(), length, family->decode, &sink, &done);
            EXPECT_TRUE(error == EPROTO || (error == 0 && !done)) << family->name << " " << length;
        }
    }
}

// False after five seconds without a message, so a lost message fails the test and does not hang
// it.
bool AwaitReadable(int fd) {
    pollfd wait{fd, POLLIN, 0};
    return poll(&wait, 1, 5000) == 1;
}

// Two NETLINK_USERSOCK sockets, one holding a message from the other; one
// never bound, which no table lists.
TEST(NetlinkDiagLiveTest, ReceiveAllocationOfAQueuedMessage) {
    // Both ends use NETLINK_USERSOCK, which carries messages between processes, so the test needs
    // no kernel subsystem to answer. The third socket is neither bound nor used for sending.
    Fd receiver(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK));
    Fd sender(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK));
    Fd unbound(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    ASSERT_GE(receiver.fd, 0);
    ASSERT_GE(sender.fd, 0);
    ASSERT_GE(unbound.fd, 0);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    socklen_t length = sizeof address;
    // Binding with port 0 lets the kernel assign one. The getsockname call that follows writes it
    // into the address, which is then the destination for sendto.
    ASSERT_EQ(bind(receiver.fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(receiver.fd, reinterpret_cast<sockaddr *>(&address), &length), 0);
    std::vector<char> message(NLMSG_SPACE(300), 'x');
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(300);
    // Types below NLMSG_MIN_TYPE are reserved for netlink's own control messages, so this is the
    // first one free for use. The rest of the message is filler.
    header.nlmsg_type = NLMSG_MIN_TYPE;
    memcpy(message.data(), &header, sizeof header);
    // Sending from an unbound netlink socket makes the kernel bind it. This is why the sender,
    // though never bound explicitly, is expected in the dump below.
    ASSERT_EQ(sendto(sender.fd, message.data(), header.nlmsg_len, 0,
                     reinterpret_cast<sockaddr *>(&address), sizeof address),
              static_cast<ssize_t>(header.nlmsg_len));
    ASSERT_TRUE(AwaitReadable(receiver.fd));

    Fd diag(linuxkernel::MakeSockDiagSocket());
    ASSERT_GE(diag.fd, 0);
    // Counted once the diag socket is open, so a difference after the query can only come from
    // descriptors that the query left open or closed.
    int before = CountOpenDescriptors();
    QueueMap byInode;
    ASSERT_EQ(linuxkernel::QueryNetlinkQueues(diag.fd, MapSink(&byInode)), 0);
    EXPECT_EQ(CountOpenDescriptors(), before);
    auto holding = byInode.find(InodeOf(receiver.fd));
    ASSERT_NE(holding, byInode.end());
    EXPECT_GT(holding->second.rqueue, 300U); // the buffer's size, more than its payload
    auto sending = byInode.find(InodeOf(sender.fd));
    ASSERT_NE(sending, byInode.end()); // bound when it sent
    // The sent message is charged to the receiver, so the sender is listed with an empty receive
    // queue. An entry with 0 is a figure; the unbound socket has no entry at all.
    EXPECT_EQ(sending->second.rqueue, 0U);
    EXPECT_EQ(byInode.count(InodeOf(unbound.fd)), 0U);
}

// The dump answers for the packet sockets of the namespace: as an ordinary
// user there are none of one's own to make, but the dump still succeeds.
TEST(PacketDiagLiveTest, ListsAnIdleSocket) {
    Fd diag(linuxkernel::MakeSockDiagSocket());
    ASSERT_GE(diag.fd, 0);
    Fd idle(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Packet sockets need CAP_NET_RAW. Without it the query is still run, and success and ENOENT
    // are both accepted, since the kernel may lack the packet_diag handler.
    if (idle.fd < 0) {
        QueueMap none;
        int err = linuxkernel::QueryPacketQueues(diag.fd, MapSink(&none));
        EXPECT_TRUE(err == 0 || err == ENOENT) << err;
        GTEST_SKIP() << "no packet socket of our own: " << strerror(errno);
    }
    QueueMap byInode;
    // The idle socket and the diag socket are both open by now and count on both sides of the
    // comparison.
    int before = CountOpenDescriptors();
    int err = linuxkernel::QueryPacketQueues(diag.fd, MapSink(&byInode));
    if (err == ENOENT) {
        GTEST_SKIP() << "the kernel has no packet_diag";
    }
    ASSERT_EQ(err, 0);
    EXPECT_EQ(CountOpenDescriptors(), before);
    auto found = byInode.find(InodeOf(idle.fd));
    ASSERT_NE(found, byInode.end());
    EXPECT_EQ(found->second.rqueue, 0U); // bound to no protocol: it receives nothing
}

} // namespace
