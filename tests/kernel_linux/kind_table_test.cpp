// The descriptor kinds on a fake /proc/PID tree: which descriptors are names
// and which rights they get.
#include "fake_proc.h"
#include "kernel/kernel.h"
#include "kernel/linux/snapshot.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using linuxkerneltest::FakeProc;

namespace {

constexpr mach_port_type_t kSend = MACH_PORT_TYPE_SEND;
constexpr mach_port_type_t kReceive = MACH_PORT_TYPE_RECEIVE;
constexpr mach_port_type_t kBoth = MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE;
constexpr mach_port_type_t kSet = MACH_PORT_TYPE_PORT_SET;
constexpr mach_port_type_t kNotListed = 0;

// Link targets that are real objects of the tree rather than link texts.
constexpr const char *kFifo = "@fifo";
constexpr const char *kFile = "@file";
constexpr const char *kDirectory = "@directory";

std::string Fdinfo(unsigned flags) {
    char text[96];
    snprintf(text, sizeof text, "pos:\t0\nflags:\t0%o\nmnt_id:\t25\nino:\t77\n", flags);
    return text;
}

// Opens /proc/PID-like directories of the tree as a task right would hold them.
class FakeTask {
  public:
    explicit FakeTask(const FakeProc &tree) {
        right_.pidDirFd = tree.OpenDirectory("42");
        right_.fdDirFd = tree.OpenDirectory("42/fd");
    }
    ~FakeTask() {
        for (int fd : {right_.pidDirFd, right_.fdDirFd, right_.fdinfoDirFd}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    FakeTask(const FakeTask &) = delete;
    FakeTask &operator=(const FakeTask &) = delete;

    const linuxkernel::Snapshot &List() {
        EXPECT_EQ(linuxkernel::TakeSnapshot(&right_), 0);
        return right_.snapshot;
    }

  private:
    linuxkernel::TaskRight right_;
};

struct KindCase {
    const char *what;
    const char *link;
    std::optional<unsigned> flags; // no fdinfo file when empty
    bool mqueueMount;              // the tree's device is typed mqueue in mountinfo
    mach_port_type_t expected;
};

class KindTable : public ::testing::TestWithParam<KindCase> {};

TEST_P(KindTable, GivesTheRowsRights) {
    const KindCase &c = GetParam();
    FakeProc tree;
    tree.MakeFifo("objects/fifo");
    tree.WriteFile("objects/file", "data");
    tree.MakeDirectory("objects/directory");
    std::string link = c.link;
    if (link.starts_with('@')) {
        link = tree.root() + "/objects/" + link.substr(1);
    }
    tree.Symlink("42/fd/5", link);
    tree.MakeDirectory("42/fdinfo");
    if (c.flags) {
        tree.WriteFile("42/fdinfo/5", Fdinfo(*c.flags));
    }
    struct stat status {};
    ASSERT_EQ(stat((tree.root() + "/objects/file").c_str(), &status), 0);
    char mountinfo[256];
    snprintf(mountinfo, sizeof mountinfo,
             "1 0 0:1 / / rw - ext4 /dev/root rw\n"
             "25 1 %u:%u / /dev/mqueue rw,relatime shared:14 - %s mqueue rw\n",
             major(status.st_dev), minor(status.st_dev), c.mqueueMount ? "mqueue" : "tmpfs");
    tree.WriteFile("42/mountinfo", mountinfo);

    FakeTask task(tree);
    const linuxkernel::Snapshot &snapshot = task.List();
    if (c.expected == kNotListed) {
        EXPECT_TRUE(snapshot.entries.empty());
        return;
    }
    ASSERT_EQ(snapshot.entries.size(), 1u);
    EXPECT_EQ(snapshot.entries[0].fd, 5u);
    EXPECT_EQ(snapshot.entries[0].type, c.expected);
    EXPECT_EQ(linuxkernel::LinkText(snapshot, snapshot.entries[0]), link);
}

// Fixed-rights kinds have no fdinfo file here: their rights must not need one.
INSTANTIATE_TEST_SUITE_P(
    Rows, KindTable,
    ::testing::Values(KindCase{"pipe_read", "pipe:[100]", 00, false, kReceive},
                      KindCase{"pipe_write", "pipe:[100]", 01, false, kSend},
                      KindCase{"pipe_cloexec_write", "pipe:[100]", 02000001, false, kSend},
                      KindCase{"pipe_without_fdinfo", "pipe:[100]", std::nullopt, false,
                               kNotListed},
                      KindCase{"socket", "socket:[2001]", std::nullopt, false, kBoth},
                      KindCase{"eventfd", "anon_inode:[eventfd]", std::nullopt, false, kBoth},
                      KindCase{"epoll", "anon_inode:[eventpoll]", std::nullopt, false, kSet},
                      KindCase{"signalfd", "anon_inode:[signalfd]", std::nullopt, false, kReceive},
                      KindCase{"timerfd", "anon_inode:[timerfd]", std::nullopt, false, kReceive},
                      KindCase{"inotify", "anon_inode:inotify", std::nullopt, false, kReceive},
                      KindCase{"fanotify", "anon_inode:[fanotify]", std::nullopt, false, kReceive},
                      KindCase{"pidfd_anon", "anon_inode:[pidfd]", std::nullopt, false, kReceive},
                      KindCase{"pidfd_pidfs", "pidfd:[3001]", std::nullopt, false, kReceive},
                      KindCase{"pts_both", "/dev/pts/3", 02, false, kBoth},
                      KindCase{"pts_read", "/dev/pts/3", 00, false, kReceive},
                      KindCase{"ptmx", "/dev/ptmx", 0100002, false, kBoth},
                      KindCase{"tty_write", "/dev/tty", 01, false, kSend},
                      KindCase{"tty1", "/dev/tty1", 00, false, kReceive},
                      KindCase{"console", "/dev/console", 02, false, kBoth},
                      KindCase{"serial_not_terminal", "/dev/ttyS0", 02, false, kNotListed},
                      KindCase{"fifo_read", kFifo, 00, false, kReceive},
                      KindCase{"fifo_write", kFifo, 01, false, kSend},
                      KindCase{"fifo_both", kFifo, 02, false, kBoth},
                      KindCase{"fifo_o_path", kFifo, 010000000, false, kNotListed},
                      KindCase{"mqueue_read", kFile, 00, true, kReceive},
                      KindCase{"mqueue_both", kFile, 02, true, kBoth},
                      KindCase{"regular_file", kFile, 02, false, kNotListed},
                      KindCase{"directory", kDirectory, 00, true, kNotListed},
                      KindCase{"io_uring", "anon_inode:[io_uring]", 02, false, kNotListed},
                      KindCase{"namespace", "net:[4026531840]", 00, false, kNotListed},
                      KindCase{"memfd", "/memfd:buffer (deleted)", 02, false, kNotListed}),
    [](const ::testing::TestParamInfo<KindCase> &info) { return info.param.what; });

TEST(KindListing, NamesAscendNumericallyWithInodesFromTheLinks) {
    FakeProc tree;
    tree.WriteFile("objects/file", "data");
    for (const char *fd : {"100", "9", "10", "2"}) {
        tree.Symlink(std::string("42/fd/") + fd, std::string("socket:[") + fd + "00]");
    }
    tree.Symlink("42/fd/3", tree.root() + "/objects/file");
    tree.Symlink("42/fd/50", "pipe:[777]");
    tree.WriteFile("42/fdinfo/50", Fdinfo(01));
    tree.WriteFile("42/mountinfo", "1 0 0:1 / / rw - ext4 /dev/root rw\n");

    FakeTask task(tree);
    const linuxkernel::Snapshot &snapshot = task.List();
    std::vector<uint32_t> names;
    std::vector<uint64_t> inodes;
    for (const linuxkernel::PortEntry &entry : snapshot.entries) {
        names.push_back(entry.fd);
        inodes.push_back(entry.inode);
    }
    EXPECT_EQ(names, (std::vector<uint32_t>{2, 9, 10, 50, 100}));
    EXPECT_EQ(inodes, (std::vector<uint64_t>{200, 900, 1000, 777, 10000}));
}

} // namespace
