// The sources of a socket's queue on fake /proc/PID/net tables: each family's
// table where there is no sock_diag socket (the fake tree has no network
// namespace link), read one at a time and only while a socket is still
// unaccounted for; and the shared reads of a run, which serve every target.
#include "fake_proc.h"
#include "fake_task.h"
#include "kernel/kernel.h"
#include "kernel/linux/kinds/socket.h"
#include "kernel/linux/proc/socket_sources.h"
#include "kernel/linux/target/session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using linuxkerneltest::FakeProc;
using linuxkerneltest::FakeTask;

namespace {

// A row of the inet-style tables (raw, icmp, udp): state 07, the queues, the inode.
std::string InetRow(unsigned rx, unsigned inode, const char *state = "07") {
    char row[256];
    snprintf(row, sizeof row,
             "  33: 0100007F:2F0A 00000000:0000 %s 00000000:%08X 00:00000000 00000000     0   "
             "     0 %u 2 00000000c6bd9709 0\n",
             state, rx, inode);
    return row;
}

const std::string kInetHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr "
                                "tm->when retrnsmt   uid  timeout inode ref pointer drops\n";

struct SourceCase {
    const char *name;
    const char *table; // under 42/
    std::string text;
    uint64_t inode;
    bool known;
    uint32_t msgcount;
    size_t sourcesRead; // how far the reads went to find it (all 15 when none has it)
};

class SocketSourcesTest : public testing::TestWithParam<SourceCase> {};

TEST_P(SocketSourcesTest, FromTheFamilysTable) {
    const SourceCase &c = GetParam();
    FakeProc tree;
    tree.Symlink("42/fd/5", "socket:[" + std::to_string(c.inode) + "]");
    tree.WriteFile(std::string("42/") + c.table, c.text);
    FakeTask task(tree);
    ASSERT_EQ(task.List().entries.size(), 1U);
    uint32_t msgcount = 12345;
    uint32_t qlimit = 777;
    EXPECT_EQ(linuxkernel::SocketQueueOf(&task.right(), c.inode, &msgcount, &qlimit), c.known);
    if (c.known) {
        EXPECT_EQ(msgcount, c.msgcount);
    }
    EXPECT_EQ(qlimit, 777U); // no listener: left alone
    const auto &spaces = task.right().kinds.Get<linuxkernel::SocketState>().own.spaces;
    ASSERT_EQ(spaces.size(), 1U);
    EXPECT_EQ(spaces[0]->sourcesRead, c.sourcesRead);
}

const std::string kNetlink =
    "sk               Eth Pid        Groups   Rmem     Wmem     Dump  Locks    Drops    Inode\n"
    "0000000091d4641e 2   2311       00000000 832      0        0     2        0        9001 \n";
const std::string kPacket = "sk               RefCnt Type Proto  Iface R Rmem   User   Inode\n"
                            "00000000f7a8c9b9 3      2    88b5   1     1 3328   0      9002\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketSourcesTest,
    testing::Values(
        // TCP is the second source (after unix, which needs a dump).
        SourceCase{"Tcp", "net/tcp", kInetHeader + InetRow(100, 9000, "01"), 9000, true, 100, 2},
        SourceCase{"Netlink", "net/netlink", kNetlink, 9001, true, 832, 8},
        SourceCase{"Packet", "net/packet", kPacket, 9002, true, 3328, 9},
        SourceCase{"Raw", "net/raw", kInetHeader + InetRow(0x680, 9003), 9003, true, 1664, 10},
        SourceCase{"Raw6", "net/raw6", kInetHeader + InetRow(0x340, 9004), 9004, true, 832, 11},
        SourceCase{"Ping", "net/icmp", kInetHeader + InetRow(0x340, 9005), 9005, true, 832, 12},
        SourceCase{"Ping6", "net/icmp6", kInetHeader + InetRow(0x20, 9006), 9006, true, 32, 13},
        // In no table (an unbound netlink socket): every source is read, and
        // there is no figure; without the namespace's link no other is asked.
        SourceCase{"Nowhere", "net/netlink", kNetlink, 9007, false, 0, 15},
        // A malformed row gives nothing, not a made-up figure.
        SourceCase{"MalformedRow", "net/raw", kInetHeader + "  33: x y 07 zz 9008\n", 9008, false,
                   0, 15}),
    [](const testing::TestParamInfo<SourceCase> &info) { return info.param.name; });

// A listener that only a text table knows has no backlog limit there: no status.
TEST(SocketSourcesListener, TableAloneHasNoLimit) {
    FakeProc tree;
    tree.Symlink("42/fd/5", "socket:[9100]");
    tree.WriteFile("42/net/tcp", kInetHeader + InetRow(3, 9100, "0A"));
    FakeTask task(tree);
    task.List();
    uint32_t msgcount = 0;
    uint32_t qlimit = 0;
    EXPECT_FALSE(linuxkernel::SocketQueueOf(&task.right(), 9100, &msgcount, &qlimit));
}

TEST(SharedReadsCalls, Errors) {
    EXPECT_EQ(OpenSharedReads(nullptr), KERN_INVALID_ARGUMENT);
    mach_port_t reads = MACH_PORT_NULL;
    ASSERT_EQ(OpenSharedReads(&reads), KERN_SUCCESS);
    EXPECT_NE(reads, MACH_PORT_NULL);
    mach_port_t second = MACH_PORT_NULL;
    EXPECT_EQ(OpenSharedReads(&second), KERN_FAILURE); // one run at a time
    EXPECT_EQ(CloseSharedReads(reads + 1), KERN_INVALID_NAME);
    EXPECT_EQ(CloseSharedReads(reads), KERN_SUCCESS);
    EXPECT_EQ(CloseSharedReads(reads), KERN_INVALID_NAME);
}

// With a namespace link (the tool's own namespace), later targets of a run
// see the tables as the first target's read found them; after the run each
// listing reads its own. The inode is one no real socket of the namespace has.
TEST(SharedReadsCalls, ServeEveryTargetOfTheRun) {
    constexpr unsigned kInode = 4000000001U;
    FakeProc tree;
    tree.Symlink("42/fd/5", "socket:[" + std::to_string(kInode) + "]");
    tree.Symlink("42/ns/net", "/proc/self/ns/net");
    tree.WriteFile("42/net/udp", kInetHeader + InetRow(7, kInode));
    auto queueOf = [&tree]() {
        FakeTask task(tree);
        task.List();
        uint32_t msgcount = 0;
        uint32_t qlimit = 0;
        EXPECT_TRUE(linuxkernel::SocketQueueOf(&task.right(), kInode, &msgcount, &qlimit));
        return msgcount;
    };
    mach_port_t reads = MACH_PORT_NULL;
    ASSERT_EQ(OpenSharedReads(&reads), KERN_SUCCESS);
    EXPECT_EQ(queueOf(), 7U);
    tree.WriteFile("42/net/udp", kInetHeader + InetRow(70, kInode));
    EXPECT_EQ(queueOf(), 7U);
    ASSERT_EQ(CloseSharedReads(reads), KERN_SUCCESS);
    EXPECT_EQ(queueOf(), 70U);
    tree.WriteFile("42/net/udp", kInetHeader + InetRow(71, kInode));
    EXPECT_EQ(queueOf(), 71U);
}

} // namespace

namespace {

// A fake namespace link: ns/net of a fake process is a symlink whose text
// names the inode ("net:[I]") of the file it resolves to, so that both the
// listing (readlink) and the check before reading (stat) see namespace I.
uint64_t FakeNamespace(const FakeProc &tree, const std::string &pid) {
    tree.WriteFile(pid + "/ns/handle", "");
    struct stat handle {};
    EXPECT_EQ(stat((tree.root() + "/" + pid + "/ns/handle").c_str(), &handle), 0);
    std::string text = "net:[" + std::to_string(handle.st_ino) + "]";
    EXPECT_EQ(link((tree.root() + "/" + pid + "/ns/handle").c_str(),
                   (tree.root() + "/" + pid + "/ns/" + text).c_str()),
              0);
    tree.Symlink(pid + "/ns/net", text);
    return handle.st_ino;
}

int OpenDescriptors() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (dirent *entry = readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return count;
}

// A target (42) whose socket 9200 is in none of its own namespace's tables
// but in those of a namespace that process 77 is in: the namespace it left.
// The sites are listed from the fake /proc, with no bind mount directory.
class ElsewhereTest : public testing::Test {
  protected:
    void SetUp() override {
        tree_.Symlink("42/fd/5", "socket:[9200]");
        tree_.Symlink("42/fd/6", "socket:[9201]");
        own_ = FakeNamespace(tree_, "42");
        left_ = FakeNamespace(tree_, "77");
        tree_.WriteFile("42/net/udp", kInetHeader + InetRow(5, 9300));
        tree_.WriteFile("77/net/udp", kInetHeader + InetRow(0x340, 9200));
        tree_.MakeDirectory("netns");
    }

    // The queue of the socket as a listing of 42 sees it; false for none.
    bool QueueOf(uint64_t inode, uint32_t *msgcount) {
        FakeTask task(tree_, tree_.root());
        task.List();
        std::string netns = tree_.root() + "/netns";
        task.right().kinds.Get<linuxkernel::SocketState>().own.netnsDir = netns.c_str();
        uint32_t qlimit = 0;
        bool known = linuxkernel::SocketQueueOf(&task.right(), inode, msgcount, &qlimit);
        const auto &spaces = task.right().kinds.Get<linuxkernel::SocketState>().own.spaces;
        for (const auto &space : spaces) {
            if (space->inode == left_) {
                leftRead_ = space->everyRead;
                leftSources_ = space->sourcesRead;
            }
        }
        return known;
    }

    FakeProc tree_;
    uint64_t own_ = 0;
    uint64_t left_ = 0;
    bool leftRead_ = false;
    size_t leftSources_ = 0;
};

TEST_F(ElsewhereTest, FoundInTheNamespaceLeft) {
    int before = OpenDescriptors();
    uint32_t msgcount = 0;
    EXPECT_TRUE(QueueOf(9200, &msgcount));
    EXPECT_EQ(msgcount, 832U);
    EXPECT_TRUE(leftRead_);
    EXPECT_EQ(leftSources_, linuxkernel::kSocketSourceCount);
    EXPECT_EQ(OpenDescriptors(), before); // the fake process's directory is let go
}

TEST_F(ElsewhereTest, NoReachableNamespaceHasIt) {
    uint32_t msgcount = 0;
    EXPECT_FALSE(QueueOf(9201, &msgcount));
    EXPECT_TRUE(leftRead_);
}

// The process listed in the namespace has since moved (or its pid went to
// another): its directory no longer shows that namespace, so nothing of it
// is read for the namespace.
TEST_F(ElsewhereTest, AProcessThatMovedIsNotRead) {
    // The link's text still names the namespace listed, but it now resolves
    // to a file of another inode, as a link of another namespace would.
    std::string text = "net:[" + std::to_string(left_) + "]";
    ASSERT_EQ(unlink((tree_.root() + "/77/ns/" + text).c_str()), 0);
    tree_.WriteFile("77/ns/another", "");
    ASSERT_EQ(symlink("another", (tree_.root() + "/77/ns/" + text).c_str()), 0);
    uint32_t msgcount = 0;
    EXPECT_FALSE(QueueOf(9200, &msgcount));
    EXPECT_TRUE(leftRead_);
    EXPECT_EQ(leftSources_, 0U);
}

} // namespace
