// The wide queries read each table and each epoll set once per listing: a
// change of the file after the first read is not seen until the next listing.
#include "fake_proc.h"
#include "fake_task.h"
#include "kernel/linux/kinds/epoll.h"
#include "kernel/linux/kinds/socket.h"
#include "kernel/linux/target/session.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using linuxkerneltest::FakeProc;

namespace {

std::string TcpTable(unsigned firstQueue, unsigned secondQueue) {
    char text[512];
    snprintf(text, sizeof text,
             "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
             "timeout inode\n"
             "   0: 0100007F:9C40 0100007F:9C41 01 00000000:%08X 00:00000000 00000000     0     "
             "   0 100 1 0000000000000000 20 4 30 10 -1\n"
             "   1: 0100007F:9C41 0100007F:9C40 01 00000000:%08X 00:00000000 00000000     0     "
             "   0 200 1 0000000000000000 20 4 30 10 -1\n",
             firstQueue, secondQueue);
    return text;
}

// One tfd line per (number, inode in hex) pair.
std::string EpollInfo(std::vector<std::pair<char, const char *>> targets) {
    std::string text = "pos:\t0\nflags:\t02\nmnt_id:\t15\nino:\t" +
                       std::to_string(linuxkerneltest::SharedAnonInode()) + "\n";
    for (const auto &[number, inode] : targets) {
        text += std::string("tfd:        ") + number +
                " events:       19 data:                0  pos:0 ino:" + inode + " sdev:9\n";
    }
    return text;
}

class WideCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_.Symlink("42/fd/5", "socket:[100]");
        tree_.Symlink("42/fd/6", "socket:[200]");
        tree_.Symlink("42/fd/7", "anon_inode:[eventpoll]");
        tree_.Symlink("42/fd/8", "anon_inode:[eventpoll]");
        // Set 8's registration under 6 is of a file closed since (inode 0x999):
        // it does not count toward socket 6, yet stays in the member list.
        tree_.WriteFile("42/fdinfo/7", EpollInfo({{'5', "64"}, {'6', "c8"}}));
        tree_.WriteFile("42/fdinfo/8", EpollInfo({{'6', "999"}, {'5', "64"}}));
        tree_.WriteFile("42/net/tcp", TcpTable(7, 9));
        task_.emplace(tree_);
        ASSERT_EQ(task_->List().entries.size(), 4u);
    }

    uint32_t WatchCount(uint32_t fd) { return task_->WatchCount(fd); }
    linuxkernel::TargetSession &right() { return task_->right(); }

    FakeProc tree_;
    std::optional<linuxkerneltest::FakeTask> task_;
};

// The tree has no ns/net, so there is no sock_diag socket for it: TCP comes
// from the text table.
TEST_F(WideCacheTest, NetTableIsReadOncePerListing) {
    uint32_t msgcount = 0;
    uint32_t qlimit = 0;
    ASSERT_TRUE(linuxkernel::SocketQueueOf(&right(), 100, &msgcount, &qlimit));
    EXPECT_EQ(msgcount, 7u);
    tree_.WriteFile("42/net/tcp", TcpTable(70, 90));
    ASSERT_TRUE(linuxkernel::SocketQueueOf(&right(), 200, &msgcount, &qlimit));
    EXPECT_EQ(msgcount, 9u);
    EXPECT_EQ(qlimit, 0u);
    EXPECT_FALSE(linuxkernel::SocketQueueOf(&right(), 300, &msgcount, &qlimit));

    ASSERT_EQ(linuxkernel::TakeSnapshot(&right()), 0);
    ASSERT_TRUE(linuxkernel::SocketQueueOf(&right(), 200, &msgcount, &qlimit));
    EXPECT_EQ(msgcount, 90u);
}

TEST_F(WideCacheTest, EpollSetsAreReadOncePerListing) {
    EXPECT_EQ(WatchCount(5), 2u);
    EXPECT_EQ(WatchCount(6), 1u);
    EXPECT_EQ(WatchCount(7), 0u);
    tree_.WriteFile("42/fdinfo/7", EpollInfo({}));
    const linuxkernel::EpollMembers *stale = linuxkernel::EpollMembersOf(&right(), 8);
    ASSERT_NE(stale, nullptr);
    ASSERT_EQ(stale->count, 2u);
    EXPECT_EQ(right().kinds.Get<linuxkernel::EpollState>().members[stale->offset], 6u);
    EXPECT_EQ(right().kinds.Get<linuxkernel::EpollState>().members[stale->offset + 1], 5u);
    const linuxkernel::EpollMembers *set = linuxkernel::EpollMembersOf(&right(), 7);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->count, 2u);
    EXPECT_EQ(right().kinds.Get<linuxkernel::EpollState>().members[set->offset], 5u);
    EXPECT_EQ(right().kinds.Get<linuxkernel::EpollState>().members[set->offset + 1], 6u);
    EXPECT_EQ(linuxkernel::EpollMembersOf(&right(), 5), nullptr); // not a set

    ASSERT_EQ(linuxkernel::TakeSnapshot(&right()), 0);
    EXPECT_EQ(WatchCount(6), 0u);
    ASSERT_NE(linuxkernel::EpollMembersOf(&right(), 7), nullptr);
    EXPECT_EQ(linuxkernel::EpollMembersOf(&right(), 7)->count, 0u);
}

} // namespace
