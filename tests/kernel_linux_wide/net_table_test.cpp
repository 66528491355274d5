/*
 * Checks ParseNetTable, which turns the text of a /proc/net socket table into a map from socket
 * inode to queue lengths and state. Constant rows and a row builder feed a table of cases, each
 * giving the expected map and the expected return value. A scale test then times a large generated
 * table. The last test opens real loopback sockets, reads this process's own tcp table and looks
 * the sockets up by the inodes fstat gives for their descriptors.
 */
#include "kernel/linux/proc/net_table.h"
#include "owned_fd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

using linuxkernel::NetQueue;
using linuxkernel::ParseNetTable;

// The first line of a table is taken as the header and yields no row. A table that holds nothing
// else, even without its newline, still counts as well formed.
const std::string kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode                                                     \n";
const std::string kTcp6Header =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const std::string kUdpHeader = "   sl  local_address rem_address   st tx_queue rx_queue tr "
                               "tm->when retrnsmt   uid  timeout inode ref pointer drops\n";

// Rows as this machine's kernel writes them, trailing padding included.
const std::string kTcpListen = "   0: 0100007F:0277 00000000:0000 0A 00000005:00000002 00:00000000 "
                               "00000000     0        0 25853 1 0000000000000000 100 0 0 10 0"
                               "                      \n";
// The queue field is hexadecimal and written tx:rx, so 00000000:00000064 means nothing unsent and
// 100 bytes unread.
const std::string kTcpEstablished =
    "   1: 0100007F:A2C4 0100007F:0277 01 00000000:00000064 00:00000000 00000000  1000        0 "
    "25900 1 00000000c580a7f6 20 4 30 10 -1\n";
// A row with inode 0 belongs to no open socket. It must be left out of the map without making the
// table malformed, or such rows would collide under one key.
const std::string kTcpTimeWait = "   2: 020200C0:C1B6 507100CB:0050 06 00000000:00000000 "
                                 "03:00000219 00000000     0        0 0 3 000000006578a2e3\n";
// Addresses here are 32 hex digits instead of 8, so the later fields sit at other offsets. Only
// splitting on blanks finds them in both kinds of table.
const std::string kTcp6Listen =
    "   0: 00000000000000000000000000000000:0016 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 31337 1 0000000000000000 100 0 0 10 "
    "0\n";
// Both queues are nonzero and differ, tx 0x10 and rx 0x20, so swapping the two halves would be
// noticed.
const std::string kTcp6Established =
    "   1: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:0016 01 "
    "00000010:00000020 02:000000AB 00000000  1000        0 31338 2 0000000000000000 20 4 30 10 "
    "-1\n";
const std::string kUdp = "  340: 00000000:0044 00000000:0000 07 00000000:00000200 00:00000000 "
                         "00000000     0        0 20036 2 0000000000000000 0\n";

// One input text with what the parser must make of it. The values in rows are written rxQueue,
// txQueue, state, the reverse of the tx:rx order in the text: 00000005:00000002 becomes {2, 5,
// ...}.
struct TableCase {
    const char *name;
    std::string text;
    std::map<uint64_t, NetQueue> rows;
    // The expected return value. False does not mean an empty map: good rows before and after a
    // bad one are still expected in it.
    bool wellFormed;
};

class NetTableTest : public testing::TestWithParam<TableCase> {};

// The sizes are compared first, so once each wanted inode is found there can be no extra row. The
// ASSERT on the lookup keeps the end iterator from being dereferenced.
TEST_P(NetTableTest, Parses) {
    const TableCase &c = GetParam();
    std::unordered_map<uint64_t, NetQueue> byInode;
    EXPECT_EQ(ParseNetTable(c.text, &byInode), c.wellFormed);
    ASSERT_EQ(byInode.size(), c.rows.size());
    for (const auto &[inode, want] : c.rows) {
        auto found = byInode.find(inode);
        ASSERT_NE(found, byInode.end()) << "inode " << inode;
        EXPECT_EQ(found->second.rxQueue, want.rxQueue) << "inode " << inode;
        EXPECT_EQ(found->second.txQueue, want.txQueue) << "inode " << inode;
        EXPECT_EQ(found->second.state, want.state) << "inode " << inode;
    }
}

// Builds a row in state 0A around two fields given as raw text, so a case can pass values that no
// integer type could hold. The queues argument is the whole tx:rx field.
std::string Row(const std::string &queues, const std::string &inode) {
    return "   5: 0100007F:0277 00000000:0000 0A " + queues + " 00:00000000 00000000     0 0 " +
           inode + " 1 0000000000000000\n";
}

// The limits are tested on both sides: FFFFFFFF:fffffffe fits, in either letter case, while
// 100000000 is 2^32 and loses its row. The largest 64-bit inode is kept and the next number
// refused. State 10A is 266, more than a byte holds. In QueueBeyond32Bits and MissingInode the
// rows around the bad one must survive. The case names become test names, so they need to be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetTableTest,
    testing::Values(
        TableCase{"TcpListenAndEstablishedSkipsInodeZero",
                  kTcpHeader + kTcpListen + kTcpEstablished + kTcpTimeWait,
                  {{25853, {2, 5, 0x0A}}, {25900, {100, 0, 0x01}}},
                  true},
        TableCase{"Tcp6",
                  kTcp6Header + kTcp6Listen + kTcp6Established,
                  {{31337, {0, 0, 0x0A}}, {31338, {0x20, 0x10, 0x01}}},
                  true},
        TableCase{"Udp", kUdpHeader + kUdp, {{20036, {0x200, 0, 0x07}}}, true},
        TableCase{"HeaderOnly", kTcpHeader, {}, true},
        TableCase{"HeaderWithoutNewline", "  sl  local_address", {}, true},
        TableCase{"Empty", "", {}, true},
        TableCase{"BlankLinesAndNoFinalNewline",
                  kUdpHeader + "\n   \n" + kUdp.substr(0, kUdp.size() - 1),
                  {{20036, {0x200, 0, 0x07}}},
                  true},
        TableCase{"LargestValues",
                  kTcpHeader + Row("FFFFFFFF:fffffffe", "18446744073709551615"),
                  {{18446744073709551615ULL, {0xFFFFFFFE, 0xFFFFFFFF, 0x0A}}},
                  true},
        TableCase{"QueueBeyond32Bits",
                  kTcpHeader + Row("00000000:100000000", "7") + kUdp,
                  {{20036, {0x200, 0, 0x07}}},
                  false},
        TableCase{"InodeBeyond64Bits", kTcpHeader + Row("0:0", "18446744073709551616"), {}, false},
        TableCase{"QueuesWithoutColon", kTcpHeader + Row("0000000000000000", "7"), {}, false},
        TableCase{"NonHexQueue", kTcpHeader + Row("0000000G:00000000", "7"), {}, false},
        TableCase{"EmptyRxQueue", kTcpHeader + Row("00000001:", "7"), {}, false},
        TableCase{"NonDecimalInode", kTcpHeader + Row("0:0", "7f"), {}, false},
        TableCase{"StateBeyondByte",
                  kTcpHeader + "   0: 0100007F:0277 00000000:0000 10A 0:0 00:0 0 0 0 9\n",
                  {},
                  false},
        TableCase{"MissingInode",
                  kTcpHeader + kTcpListen +
                      "   1: 0100007F:0277 00000000:0000 0A 00000000:00000000 00:00000000 "
                      "00000000     0        0\n" +
                      kTcpEstablished,
                  {{25853, {2, 5, 0x0A}}, {25900, {100, 0, 0x01}}},
                  false},
        TableCase{"MissingSlotColon",
                  kTcpHeader + "   0 0100007F:0277 00000000:0000 0A 0:0 00:0 0 0 0 9\n",
                  {},
                  false},
        TableCase{"TruncatedRow", kTcpHeader + "   0: 0100007F:0277\n", {}, false}),
    [](const testing::TestParamInfo<TableCase> &info) { return info.param.name; });

// The inodes run from 1000000 upwards without repeats, so the map must end with exactly one entry
// per row. The ports do wrap, at 65536, but they are not the key.
TEST(NetTableScaleTest, HundredThousandRowsQuickly) {
    std::string text = kTcpHeader;
    constexpr int kRows = 100000;
    // Must hold a whole row, about 134 characters here, because the length snprintf returns is
    // passed to append unchecked.
    char row[200];
    for (int i = 0; i < kRows; ++i) {
        int length = std::snprintf(row, sizeof row,
                                   "%6d: 0100007F:%04X 0100007F:0277 01 %08X:%08X 00:00000000 "
                                   "00000000  1000        0 %d 1 0000000000000000 20 4 30 10 -1\n",
                                   i, i & 0xFFFF, i, i * 3, 1000000 + i);
        text.append(row, static_cast<size_t>(length));
    }
    std::unordered_map<uint64_t, NetQueue> byInode;
    // The clock starts after the text is built, so only the parsing is timed. A steady clock does
    // not jump when the system time is set.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ParseNetTable(text, &byInode));
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(byInode.size(), static_cast<size_t>(kRows));
    // The last row has i = 99999, so its text holds tx 99999 and rx 299997, both in hex.
    EXPECT_EQ(byInode.at(1000000 + 99999).rxQueue, 99999U * 3);
    EXPECT_EQ(byInode.at(1000000 + 99999).txQueue, 99999U);
    // Far above the linear cost even for a sanitiser build on a loaded machine (CI shares its
    // cores); a per-row cost that grows with the table would still blow it many times over.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 5000);
}

// Reads until read gives nothing more, since files under /proc report a size of 0 and cannot be
// sized beforehand. A failed open is recorded with ADD_FAILURE because the ASSERT macros need a
// function that returns void.
std::string ReadWholeFile(const char *path) {
    Fd file(open(path, O_RDONLY | O_CLOEXEC));
    std::string text;
    if (file.fd < 0) {
        ADD_FAILURE() << "open " << path;
        return text;
    }
    char chunk[65536];
    ssize_t got;
    while ((got = read(file.fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

// Waits up to five seconds; poll gives 0 on a timeout and fails the assertion. That ends this
// helper only, and the calling test goes on. On a listener, readable means that a connection is
// waiting to be accepted.
void WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
}

TEST(NetTableLiveTest, LoopbackListenerAndUnreadBytes) {
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(listener.fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one and parallel runs do not clash. The
    // getsockname call below then fills in the port that the clients connect to.
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.fd, 5), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener.fd, reinterpret_cast<sockaddr *>(&address), &length), 0);

    Fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    WaitReadable(listener.fd);
    Fd server(accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(server.fd, 0);
    // A second connection left in the accept queue: the listener's rx_queue counts it.
    Fd pending(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(pending.fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // The first connection has already been accepted, so the listener can only be readable again
    // because of the pending one. Without this wait the table might be read before the queue holds
    // it.
    WaitReadable(listener.fd);

    const std::string bytes(100, 'x');
    ASSERT_EQ(write(client.fd, bytes.data(), bytes.size()), 100);
    // Makes sure data has reached the receiving side before the table is read. The server never
    // reads it, so the 100 bytes stay counted.
    WaitReadable(server.fd);

    std::unordered_map<uint64_t, NetQueue> byInode;
    EXPECT_TRUE(ParseNetTable(ReadWholeFile("/proc/self/net/tcp"), &byInode));

    auto listening = byInode.find(InodeOf(listener.fd));
    ASSERT_NE(listening, byInode.end());
    EXPECT_EQ(listening->second.state, 0x0A);
    // The accept queue; the backlog limit is not in this table (tx_queue is write_seq - snd_una,
    // 0 for a listener), so txQueue is not checked here.
    EXPECT_EQ(listening->second.rxQueue, 1U);

    auto receiving = byInode.find(InodeOf(server.fd));
    ASSERT_NE(receiving, byInode.end());
    EXPECT_EQ(receiving->second.rxQueue, 100U);
    EXPECT_EQ(receiving->second.state, 0x01);

    auto sending = byInode.find(InodeOf(client.fd));
    ASSERT_NE(sending, byInode.end());
    EXPECT_EQ(sending->second.rxQueue, 0U);
}

} // namespace
