// The network namespaces that processes are in, one readlink per process,
// and the bind mounts of a directory like /run/netns.
#include "kernel/linux/proc/net_sites.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using linuxkernel::ListNetSites;
using linuxkernel::NetLinkInode;
using linuxkernel::NetSite;

TEST(NetLinkInodeTest, ReadsOnlyANetworkNamespaceLink) {
    EXPECT_EQ(NetLinkInode("net:[4026531840]"), 4026531840U);
    EXPECT_EQ(NetLinkInode("net:[1]"), 1U);
    EXPECT_EQ(NetLinkInode("mnt:[4026531840]"), 0U);
    EXPECT_EQ(NetLinkInode("net:[4026531840"), 0U);
    EXPECT_EQ(NetLinkInode("net:[]"), 0U);
    EXPECT_EQ(NetLinkInode("net:[12a]"), 0U);
    EXPECT_EQ(NetLinkInode("net:[-1]"), 0U);
    EXPECT_EQ(NetLinkInode("net:[99999999999999999999]"), 0U);
    EXPECT_EQ(NetLinkInode(""), 0U);
}

// A /proc of its own: numbered directories with ns/net links (the link
// texts alone matter), a process whose link is refused (none here), one of
// another kind, and names that are no process.
class NetSitesTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/families-sites.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        Process("10", "net:[500]");
        Process("11", "net:[500]");
        Process("12", "net:[600]");
        Process("13", "mnt:[700]");
        Process("14", nullptr);
        Process("self", "net:[800]");
        ASSERT_EQ(mkdir((root_ + "/netns").c_str(), 0700), 0);
        // A leftover file of a bind mount gone: no namespace.
        int leftover = open((root_ + "/netns/gone").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(leftover, 0);
        close(leftover);
        rootFd_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(rootFd_, 0);
    }
    void TearDown() override {
        if (rootFd_ >= 0) {
            close(rootFd_);
        }
        std::string command = "rm -rf '" + root_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    void Process(const std::string &name, const char *link) {
        std::string dir = root_ + "/" + name;
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir + "/ns").c_str(), 0700), 0);
        if (link != nullptr) {
            ASSERT_EQ(symlink(link, (dir + "/ns/net").c_str()), 0);
        }
    }

    std::string root_;
    int rootFd_ = -1;
};

TEST_F(NetSitesTest, EachNamespaceOnceWithTheFirstProcessListed) {
    std::vector<NetSite> sites;
    EXPECT_TRUE(ListNetSites(rootFd_, (root_ + "/netns").c_str(), &sites));
    ASSERT_EQ(sites.size(), 2U);
    std::sort(sites.begin(), sites.end(),
              [](const NetSite &a, const NetSite &b) { return a.inode < b.inode; });
    EXPECT_EQ(sites[0].inode, 500U);
    EXPECT_TRUE(sites[0].pid == 10U || sites[0].pid == 11U);
    EXPECT_TRUE(sites[0].path.empty());
    EXPECT_EQ(sites[1].inode, 600U);
    EXPECT_EQ(sites[1].pid, 12U);
}

TEST_F(NetSitesTest, NoBindMountDirectory) {
    std::vector<NetSite> sites;
    EXPECT_TRUE(ListNetSites(rootFd_, (root_ + "/none").c_str(), &sites));
    EXPECT_EQ(sites.size(), 2U);
}

TEST(NetSitesListTest, AnUnlistableRootIsSaid) {
    std::vector<NetSite> sites;
    EXPECT_FALSE(ListNetSites(-1, "/nonexistent", &sites));
    EXPECT_TRUE(sites.empty());
}

// A bind mount of a real namespace, where this user may make one: found by
// its handle, not by its name.
TEST(NetSitesBindTest, ABindMountOfANamespace) {
    char pattern[] = "/tmp/families-bind.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    std::string target = dir + "/held";
    int made = open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    close(made);
    std::string command = "mount --bind /proc/self/ns/net '" + target + "' 2>/dev/null";
    if (system(command.c_str()) != 0) {
        unlink(target.c_str());
        rmdir(dir.c_str());
        GTEST_SKIP() << "no bind mount of a namespace here (needs root)";
    }
    struct stat self {};
    ASSERT_EQ(stat("/proc/self/ns/net", &self), 0);
    int emptyRoot = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(emptyRoot, 0);
    std::vector<NetSite> sites;
    EXPECT_TRUE(ListNetSites(emptyRoot, dir.c_str(), &sites));
    close(emptyRoot);
    EXPECT_EQ(system(("umount '" + target + "'").c_str()), 0);
    unlink(target.c_str());
    rmdir(dir.c_str());
    ASSERT_EQ(sites.size(), 1U);
    EXPECT_EQ(sites[0].inode, self.st_ino);
    EXPECT_EQ(sites[0].pid, 0U);
    EXPECT_EQ(sites[0].path, target);
}

} // namespace
