// Which registrations of the listed epoll sets count toward a descriptor's
// port-set count: on a fake /proc/PID tree whose fdinfo texts say what the
// kernel would.
#include "fake_proc.h"
#include "fake_task.h"
#include "kernel/linux/kinds/epoll.h"
#include "kernel/linux/target/session.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using linuxkerneltest::FakeProc;
using linuxkerneltest::SharedAnonInode;

namespace {

std::string SetInfo(const std::string &registrations) {
    return "pos:\t0\nflags:\t02\nmnt_id:\t15\nino:\t" + std::to_string(SharedAnonInode()) + "\n" +
           registrations;
}

std::string Registration(int fd, const char *rest) {
    char line[160];
    snprintf(line, sizeof line, "tfd: %8d events:       19 data:                0  pos:0%s\n", fd,
             rest);
    return line;
}

// The device as the kernel prints it: major << 20 | minor, in hexadecimal.
std::string KernelDevice(dev_t device) {
    char text[24];
    snprintf(text, sizeof text, "%llx",
             static_cast<unsigned long long>(major(device)) << 20 | minor(device));
    return text;
}

class EpollMatch : public ::testing::Test {
  protected:
    void List() {
        task_.emplace(tree_);
        task_->List();
    }
    uint32_t WatchCount(uint32_t fd) { return task_->WatchCount(fd); }

    FakeProc tree_;
    std::optional<linuxkerneltest::FakeTask> task_;
};

// Inode numbers are unique only within one file system: a registration of
// the same inode on another device is another file.
TEST_F(EpollMatch, ByDeviceAndInode) {
    tree_.MakeFifo("objects/fifo");
    struct stat fifo {};
    ASSERT_EQ(stat((tree_.root() + "/objects/fifo").c_str(), &fifo), 0);
    char inode[24];
    snprintf(inode, sizeof inode, "%llx", static_cast<unsigned long long>(fifo.st_ino));
    tree_.Symlink("42/fd/5", tree_.root() + "/objects/fifo");
    tree_.WriteFile("42/fdinfo/5", "pos:\t0\nflags:\t00\nmnt_id:\t25\n");
    tree_.Symlink("42/fd/7", "anon_inode:[eventpoll]");
    tree_.Symlink("42/fd/8", "anon_inode:[eventpoll]");
    tree_.WriteFile(
        "42/fdinfo/7",
        SetInfo(Registration(
            5, (std::string(" ino:") + inode + " sdev:" + KernelDevice(fifo.st_dev)).c_str())));
    tree_.WriteFile("42/fdinfo/8",
                    SetInfo(Registration(5, (std::string(" ino:") + inode + " sdev:" +
                                             KernelDevice(makedev(major(fifo.st_dev) + 1, 7)))
                                                .c_str())));
    List();
    EXPECT_EQ(WatchCount(5), 1u);
}

// Kernels before 3.8 name no file: the number decides. One set holding the
// same registration twice counts once; a registration of another inode not
// at all.
TEST_F(EpollMatch, WithoutAFileByNumberAndEachSetOnce) {
    tree_.Symlink("42/fd/6", "socket:[200]");
    for (const char *set : {"7", "8", "9"}) {
        tree_.Symlink(std::string("42/fd/") + set, "anon_inode:[eventpoll]");
    }
    tree_.WriteFile("42/fdinfo/7", SetInfo(Registration(6, "")));
    tree_.WriteFile("42/fdinfo/8",
                    SetInfo(Registration(6, " ino:c8 sdev:9") + Registration(6, " ino:c8 sdev:9")));
    tree_.WriteFile("42/fdinfo/9", SetInfo(Registration(6, " ino:c9 sdev:9")));
    List();
    EXPECT_EQ(WatchCount(6), 2u);
}

// The member list of a port set's row may be read before the other sets:
// each set's repeated registration still counts once, and only in its own set.
TEST_F(EpollMatch, EachSetOnceWhenOneWasReadFirst) {
    tree_.Symlink("42/fd/6", "socket:[200]");
    tree_.Symlink("42/fd/7", "anon_inode:[eventpoll]");
    tree_.Symlink("42/fd/8", "anon_inode:[eventpoll]");
    tree_.WriteFile("42/fdinfo/7", SetInfo(Registration(6, "") + Registration(6, "")));
    tree_.WriteFile("42/fdinfo/8", SetInfo(Registration(6, "")));
    List();
    const linuxkernel::EpollMembers *later = linuxkernel::EpollMembersOf(&task_->right(), 8);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->count, 1u);
    EXPECT_EQ(WatchCount(6), 2u);
}

// A set that now denotes another file (its fdinfo names another inode) has
// no members and watches nothing.
TEST_F(EpollMatch, ASetThatIsAnotherFileNow) {
    tree_.Symlink("42/fd/6", "socket:[200]");
    tree_.Symlink("42/fd/7", "anon_inode:[eventpoll]");
    tree_.WriteFile("42/fdinfo/7", "pos:\t0\nflags:\t02\nmnt_id:\t15\nino:\t" +
                                       std::to_string(SharedAnonInode() + 1) + "\n" +
                                       Registration(6, " ino:c8 sdev:9"));
    List();
    EXPECT_EQ(WatchCount(6), 0u);
    const linuxkernel::EpollMembers *set = linuxkernel::EpollMembersOf(&task_->right(), 7);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->count, 0u);
    EXPECT_NE(set->error, 0);
}

} // namespace
