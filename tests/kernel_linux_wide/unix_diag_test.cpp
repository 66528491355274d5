/*
 * Checks the decoding of unix socket dumps from sock_diag, first on hand-built bytes and then
 * against the kernel. Small builders assemble netlink messages, and Decode walks them with
 * WalkSockDiagMessages and DecodeUnixSocket, collecting sockets by inode through a MapSink. The
 * same path serves the table of cases, the truncation test and the random corruption test. The
 * live test instead goes through QueryUnixQueues on a real diag socket and compares the answer
 * with sockets whose queues it has filled itself.
 */
#include "kernel/linux/netlink/net_namespace.h"
#include "kernel/linux/netlink/unix_diag.h"
#include "netlink_bytes.h"
#include "owned_fd.h"
#include "queue_map.h"

#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using linuxkernel::DecodeUnixSocket;
using linuxkernel::QueryUnixQueues;
using linuxkernel::WalkSockDiagMessages;
using linuxkerneltest::MapSink;
using linuxkerneltest::QueueMap;

using linuxkerneltest::Append;
using linuxkerneltest::AppendAttribute;
using linuxkerneltest::AppendMessage;
using linuxkerneltest::Bytes;
using linuxkerneltest::Pad;

// The fixed record that opens each socket message. Fields not set here, the state among them, stay
// zero. The padding puts whatever attribute follows on a four-byte boundary.
Bytes SocketPayload(uint32_t inode) {
    unix_diag_msg message{};
    message.udiag_family = AF_UNIX;
    message.udiag_type = SOCK_STREAM;
    message.udiag_ino = inode;
    Bytes payload;
    Append(&payload, message);
    Pad(&payload);
    return payload;
}

// The value of an RQLEN attribute: two 32-bit numbers, eight bytes in all, with the receive side
// first.
Bytes RqlenData(uint32_t rqueue, uint32_t wqueue) {
    Bytes data;
    Append(&data, unix_diag_rqlen{rqueue, wqueue});
    return data;
}

// A complete message of 52 bytes: 16 of header, 16 of socket record, 8 of padded name attribute
// and 12 of RQLEN. WithAttributeLength relies on the name coming first and being three bytes long.
Bytes SocketMessage(uint32_t inode, uint32_t rqueue, uint32_t wqueue) {
    Bytes payload = SocketPayload(inode);
    AppendAttribute(&payload, UNIX_DIAG_NAME, {'@', 'x', 'y'}); // not ours: skipped
    AppendAttribute(&payload, UNIX_DIAG_RQLEN, RqlenData(rqueue, wqueue));
    Bytes out;
    AppendMessage(&out, SOCK_DIAG_BY_FAMILY, payload);
    return out;
}

// A message whose payload starts with an int, the form of both NLMSG_DONE and NLMSG_ERROR. The
// extra bytes are zeros after it; an acknowledgement uses them for the header that a netlink error
// message echoes back.
Bytes IntMessage(uint16_t type, int value, size_t extra = 0) {
    Bytes payload;
    Append(&payload, value);
    payload.resize(payload.size() + extra);
    Bytes out;
    AppendMessage(&out, type, payload);
    return out;
}

// Joins the parts without adding padding, so each part but the last must already end on a
// four-byte boundary.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Copied into an allocation of exactly the buffer's size so that ASan sees any overread.
int Decode(const Bytes &buffer, QueueMap *byInode, bool *done) {
    auto exact = std::make_unique<unsigned char[]>(buffer.size());
    // The data pointer of an empty vector may be null, which memcpy does not allow even for zero
    // bytes.
    if (!buffer.empty()) {
        std::memcpy(exact.get(), buffer.data(), buffer.size());
    }
    linuxkernel::QueueSink sink = MapSink(byInode);
    return WalkSockDiagMessages(exact.get(), buffer.size(), DecodeUnixSocket, &sink, done);
}

// One buffer with everything the walk must report about it. The result is 0 or a positive errno
// value, EPROTO standing for bytes that do not form valid messages.
struct DecodeCase {
    const char *name;
    Bytes buffer;
    int result;
    // Independent of the result: a dump that fails in its closing message gives both an error and
    // done, while one with more parts to come gives neither.
    bool done;
    // Inode to rqueue and wqueue, in that order. Sockets decoded before an error are expected here
    // too.
    std::map<uint64_t, std::pair<uint32_t, uint32_t>> sockets;
};

class UnixDiagDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(UnixDiagDecodeTest, Decodes) {
    const DecodeCase &c = GetParam();
    QueueMap byInode;
    bool done = false;
    EXPECT_EQ(Decode(c.buffer, &byInode, &done), c.result);
    EXPECT_EQ(done, c.done);
    std::map<uint64_t, std::pair<uint32_t, uint32_t>> got;
    // Only the two lengths are carried over; the state also held in the queue is not compared.
    for (const auto &[inode, queue] : byInode) {
        got[inode] = {queue.rqueue, queue.wqueue};
    }
    EXPECT_EQ(got, c.sockets);
}

// Overwrites a length field and leaves the bytes as they are, so the claimed size and the real one
// disagree. Offset 0 is nlmsg_len, the first field of the header. The buffer is taken by value, so
// the caller's copy is unchanged.
Bytes WithLength(Bytes buffer, size_t at, uint32_t length) {
    std::memcpy(buffer.data() + at, &length, sizeof length);
    return buffer;
}

// Changes rta_len, the first field of the attribute. For a buffer from SocketMessage the offset
// comes to 16 + 16 + 8 = 40.
Bytes WithAttributeLength(Bytes buffer, unsigned short length) {
    // The RQLEN attribute sits after the header, the socket record and the 8-byte name attribute.
    size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(unix_diag_msg)) + RTA_ALIGN(RTA_LENGTH(3));
    std::memcpy(buffer.data() + at, &length, sizeof length);
    return buffer;
}

// Four bytes of data where the two queue lengths need eight. The decoder must refuse this and not
// read the second number from beyond the attribute.
Bytes SocketWithShortRqlen() {
    Bytes payload = SocketPayload(9);
    AppendAttribute(&payload, UNIX_DIAG_RQLEN, {1, 0, 0, 0});
    Bytes out;
    AppendMessage(&out, SOCK_DIAG_BY_FAMILY, payload);
    return out;
}

// A valid message that carries no queue lengths. It must give neither an error nor a map entry,
// since an entry of zeros would look like empty queues.
Bytes SocketWithoutRqlen() {
    Bytes out;
    AppendMessage(&out, SOCK_DIAG_BY_FAMILY, SocketPayload(9));
    return out;
}

Bytes Unpadded() {
    // A last message whose length is not a multiple of four, with no padding after it.
    Bytes out = SocketMessage(5, 1, 2);
    Bytes done;
    AppendMessage(&done, NLMSG_DONE, {0, 0, 0, 0, 0});
    // AppendMessage padded the 21 bytes to 24; this cuts the padding off again while nlmsg_len
    // still says 21. A walker that steps by the aligned length would pass the end of the buffer
    // here.
    done.resize(NLMSG_HDRLEN + 5);
    return Concat({out, done});
}

// Lengths are tried at zero, just below a header, inside the record and past the buffer. Zero
// matters most: a walker that advanced by it would never end. Kernel errors arrive negative and
// come out positive, so -EPERM gives EPERM, while a positive code is itself malformed. An error
// code of 0 is an acknowledgement, not a failure. Nothing after NLMSG_DONE is decoded, and an
// empty buffer is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnixDiagDecodeTest,
    testing::Values(
        DecodeCase{
            "TwoSocketsAndDone",
            Concat({SocketMessage(11, 100, 0), SocketMessage(12, 1, 5), IntMessage(NLMSG_DONE, 0)}),
            0,
            true,
            {{11, {100, 0}}, {12, {1, 5}}}},
        DecodeCase{"MorePartsToCome",
                   SocketMessage(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE),
                   0,
                   false,
                   {{0xFFFFFFFF, {0xFFFFFFFF, 0xFFFFFFFE}}}},
        DecodeCase{"SocketWithoutRqlen", SocketWithoutRqlen(), 0, false, {}},
        DecodeCase{"NoopSkipped",
                   Concat({IntMessage(NLMSG_NOOP, 0), SocketMessage(3, 4, 0)}),
                   0,
                   false,
                   {{3, {4, 0}}}},
        DecodeCase{"UnpaddedLastMessage", Unpadded(), 0, true, {{5, {1, 2}}}},
        DecodeCase{"KernelError",
                   Concat({SocketMessage(3, 4, 0), IntMessage(NLMSG_ERROR, -EPERM)}),
                   EPERM,
                   false,
                   {{3, {4, 0}}}},
        DecodeCase{"Acknowledgement", IntMessage(NLMSG_ERROR, 0, sizeof(nlmsghdr)), 0, false, {}},
        DecodeCase{"PositiveErrorCode", IntMessage(NLMSG_ERROR, 5), EPROTO, false, {}},
        DecodeCase{"ErrorWithoutCode",
                   WithLength(IntMessage(NLMSG_ERROR, 0), 0, NLMSG_HDRLEN + 2),
                   EPROTO,
                   false,
                   {}},
        DecodeCase{"DumpFailedAtDone", IntMessage(NLMSG_DONE, -ENOBUFS), ENOBUFS, true, {}},
        DecodeCase{"DoneWithoutPayload",
                   WithLength(IntMessage(NLMSG_DONE, 0), 0, NLMSG_HDRLEN),
                   0,
                   true,
                   {}},
        DecodeCase{"StopsAtDone",
                   Concat({IntMessage(NLMSG_DONE, 0), SocketMessage(3, 4, 0)}),
                   0,
                   true,
                   {}},
        DecodeCase{"Empty", {}, EPROTO, false, {}},
        DecodeCase{"PartialHeader", Bytes(NLMSG_HDRLEN - 1, 0), EPROTO, false, {}},
        DecodeCase{"TrailingPartialHeader",
                   Concat({SocketMessage(3, 4, 0), Bytes(8, 0)}),
                   EPROTO,
                   false,
                   {{3, {4, 0}}}},
        DecodeCase{
            "LengthBeyondBuffer", WithLength(SocketMessage(3, 4, 0), 0, 4096), EPROTO, false, {}},
        DecodeCase{"LengthZero", WithLength(SocketMessage(3, 4, 0), 0, 0), EPROTO, false, {}},
        DecodeCase{"LengthBelowHeader",
                   WithLength(SocketMessage(3, 4, 0), 0, NLMSG_HDRLEN - 1),
                   EPROTO,
                   false,
                   {}},
        DecodeCase{"SocketRecordCut",
                   WithLength(SocketMessage(3, 4, 0), 0, NLMSG_HDRLEN + sizeof(unix_diag_msg) - 1),
                   EPROTO,
                   false,
                   {}},
        DecodeCase{"AttributeBeyondMessage",
                   WithAttributeLength(SocketMessage(3, 4, 0), 200),
                   EPROTO,
                   false,
                   {}},
        DecodeCase{"AttributeLengthZero",
                   WithAttributeLength(SocketMessage(3, 4, 0), 0),
                   EPROTO,
                   false,
                   {}},
        DecodeCase{"RqlenTooShort", SocketWithShortRqlen(), EPROTO, false, {}}),
    [](const testing::TestParamInfo<DecodeCase> &info) { return info.param.name; });

// Every cut that does not fall on a message boundary is a truncated message.
TEST(UnixDiagDecodeFuzzTest, EveryTruncationIsAnError) {
    Bytes first = SocketMessage(11, 100, 0);
    Bytes second = SocketMessage(12, 1, 5);
    Bytes whole = Concat({first, second, IntMessage(NLMSG_DONE, 0)});
    // The whole is 52 + 52 + 20 = 124 bytes, so the cuts run from 1 to 123. The empty buffer has
    // its own case in the table above.
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        QueueMap byInode;
        bool done = false;
        int result = Decode(prefix, &byInode, &done);
        // Cuts at 52 and 104 leave only whole messages, which is what a dump with more parts to
        // come looks like, so they are no error.
        bool boundary = cut == first.size() || cut == first.size() + second.size();
        if (boundary) {
            EXPECT_EQ(result, 0) << "cut " << cut;
        } else {
            EXPECT_EQ(result, EPROTO) << "cut " << cut;
        }
        // Even the longest prefix lacks the last byte of the closing message, so no cut may report
        // the dump as finished.
        EXPECT_FALSE(done) << "cut " << cut;
    }
}

// Random corruption of a valid dump: the decoder must stay in bounds (ASan build) and answer
// with 0 or an errno value, never a negative kernel code.
TEST(UnixDiagDecodeFuzzTest, CorruptedBuffersStayInBounds) {
    const Bytes valid = Concat({SocketMessage(11, 100, 0), SocketMessage(12, 1, 5),
                                IntMessage(NLMSG_ERROR, -EPERM), IntMessage(NLMSG_DONE, 0)});
    // The fixed seed repeats the same corruptions on each run, so the round number in a failure is
    // enough to reproduce it.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    int errors = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes buffer = valid;
        // A quarter of the rounds use pure noise, from 1 byte to twice the valid size. The others
        // keep the structure, overwrite one to four bytes and cut up to seven from the end, which
        // gets the decoder past the first header far more often.
        if (round % 4 == 0) {
            buffer.resize(random() % (2 * valid.size()) + 1);
            for (auto &b : buffer) {
                b = static_cast<unsigned char>(byte(random));
            }
        } else {
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
                buffer[random() % buffer.size()] = static_cast<unsigned char>(byte(random));
            }
            buffer.resize(buffer.size() - random() % 8);
        }
        QueueMap byInode;
        bool done = false;
        int result = Decode(buffer, &byInode, &done);
        ASSERT_GE(result, 0) << "round " << round;
        errors += result != 0 ? 1 : 0;
    }
    // Most corruptions must be caught; a decoder that accepts anything fails here.
    EXPECT_GT(errors, 10000);
}

TEST(UnixDiagLiveTest, ListenerBacklogAndUnreadBytes) {
    Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(listener.fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Binding only the family autobinds an abstract name: nothing to clean up in the file system.
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr *>(&address), sizeof(sa_family_t)), 0);
    ASSERT_EQ(listen(listener.fd, 5), 0);
    socklen_t length = sizeof address;
    // The length is needed as well as the address: an abstract name starts with a zero byte and is
    // bounded only by its length, so connect must be given exactly this one.
    ASSERT_EQ(getsockname(listener.fd, reinterpret_cast<sockaddr *>(&address), &length), 0);
    Fd pending(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A unix stream connect returns once the connection is in the listener's queue, so no wait is
    // needed before the dump. It is never accepted and stays counted.
    ASSERT_EQ(connect(pending.fd, reinterpret_cast<sockaddr *>(&address), length), 0);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Fd writer(pair[0]);
    Fd reader(pair[1]);
    const std::string bytes(100, 'x');
    // The bytes go straight into the peer's receive queue, so they are already there when write
    // returns.
    ASSERT_EQ(write(writer.fd, bytes.data(), bytes.size()), 100);

    Fd diag(linuxkernel::MakeSockDiagSocket());
    ASSERT_GE(diag.fd, 0);
    // Counted after the diag socket is open, so that a difference can only come from the query.
    // The descriptor used for the counting itself is in both counts.
    int before = CountOpenDescriptors();
    QueueMap byInode;
    ASSERT_EQ(QueryUnixQueues(diag.fd, MapSink(&byInode)), 0);
    EXPECT_EQ(CountOpenDescriptors(), before);

    auto listening = byInode.find(InodeOf(listener.fd));
    ASSERT_NE(listening, byInode.end());
    // For a listener the two lengths have another meaning: wqueue is the backlog given to listen,
    // and rqueue the connections waiting to be accepted.
    EXPECT_EQ(listening->second.wqueue, 5U);
    EXPECT_EQ(listening->second.rqueue, 1U);
    EXPECT_EQ(listening->second.state, linuxkernel::kListening);

    auto receiving = byInode.find(InodeOf(reader.fd));
    ASSERT_NE(receiving, byInode.end());
    EXPECT_EQ(receiving->second.rqueue, 100U);
    EXPECT_NE(receiving->second.state, linuxkernel::kListening);

    // Unread bytes count at the receiving end, so the writer's own rqueue stays 0.
    auto sending = byInode.find(InodeOf(writer.fd));
    ASSERT_NE(sending, byInode.end());
    EXPECT_EQ(sending->second.rqueue, 0U);
}

} // namespace
