// The wide queries read each table and each epoll set once per listing: a
// change of the file after the first read is not seen until the next listing.
#include "fake_proc.h"
#include "kernel/linux/snapshot.h"
#include "kernel/linux/wide_cache.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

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

std::string EpollInfo(const char *targets) {
    std::string text = "pos:\t0\nflags:\t02\nmnt_id:\t15\nino:\t1057\n";
    for (const char *at = targets; *at != '\0'; at++) {
        text += std::string("tfd:        ") + *at +
                " events:       19 data:                0  pos:0 ino:40d sdev:f\n";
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
        tree_.WriteFile("42/fdinfo/7", EpollInfo("56"));
        tree_.WriteFile("42/fdinfo/8", EpollInfo("5"));
        tree_.WriteFile("42/net/tcp", TcpTable(7, 9));
        right_.pidDirFd = tree_.OpenDirectory("42");
        right_.fdDirFd = tree_.OpenDirectory("42/fd");
        ASSERT_EQ(linuxkernel::TakeSnapshot(&right_), 0);
        ASSERT_EQ(right_.snapshot.entries.size(), 4u);
    }
    void TearDown() override {
        for (int fd : {right_.pidDirFd, right_.fdDirFd, right_.fdinfoDirFd}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    FakeProc tree_;
    linuxkernel::TaskRight right_;
};

TEST_F(WideCacheTest, NetTableIsReadOncePerListing) {
    const linuxkernel::NetQueue *first = linuxkernel::InetQueue(&right_, 100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->rxQueue, 7u);
    tree_.WriteFile("42/net/tcp", TcpTable(70, 90));
    const linuxkernel::NetQueue *second = linuxkernel::InetQueue(&right_, 200);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->rxQueue, 9u);
    EXPECT_EQ(linuxkernel::InetQueue(&right_, 300), nullptr);

    ASSERT_EQ(linuxkernel::TakeSnapshot(&right_), 0);
    ASSERT_NE(linuxkernel::InetQueue(&right_, 200), nullptr);
    EXPECT_EQ(linuxkernel::InetQueue(&right_, 200)->rxQueue, 90u);
}

TEST_F(WideCacheTest, EpollSetsAreReadOncePerListing) {
    EXPECT_EQ(linuxkernel::WatchCount(&right_, 5), 2u);
    EXPECT_EQ(linuxkernel::WatchCount(&right_, 6), 1u);
    EXPECT_EQ(linuxkernel::WatchCount(&right_, 7), 0u);
    tree_.WriteFile("42/fdinfo/7", EpollInfo(""));
    const linuxkernel::EpollMembers *set = linuxkernel::EpollMembersOf(&right_, 7);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->count, 2u);
    EXPECT_EQ(right_.wide.members[set->offset], 5u);
    EXPECT_EQ(right_.wide.members[set->offset + 1], 6u);
    EXPECT_EQ(linuxkernel::EpollMembersOf(&right_, 5), nullptr); // not a set

    ASSERT_EQ(linuxkernel::TakeSnapshot(&right_), 0);
    EXPECT_EQ(linuxkernel::WatchCount(&right_, 6), 0u);
    ASSERT_NE(linuxkernel::EpollMembersOf(&right_, 7), nullptr);
    EXPECT_EQ(linuxkernel::EpollMembersOf(&right_, 7)->count, 0u);
}

} // namespace
