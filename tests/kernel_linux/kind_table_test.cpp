// The descriptor kinds on a fake /proc/PID tree: which descriptors are names
// and which rights they get.
#include "fake_proc.h"
#include "fake_task.h"
#include "kernel/kernel.h"
#include "kernel/linux/target/link_text.h"
#include "kernel/linux/target/session.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using linuxkerneltest::FakeProc;
using linuxkerneltest::FakeTask;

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
// A symlink to a real pty: the path says nothing, the device number does.
constexpr const char *kTerminal = "@terminal";

std::string Fdinfo(unsigned flags) {
    char text[96];
    snprintf(text, sizeof text, "pos:\t0\nflags:\t0%o\nmnt_id:\t25\nino:\t77\n", flags);
    return text;
}

struct KindCase {
    const char *what;
    const char *link;
    std::optional<unsigned> flags; // no fdinfo file when empty
    mach_port_type_t expected;
};

class KindTable : public ::testing::TestWithParam<KindCase> {};

// A pty pair of this process, closed at the end.
class Pty {
  public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && unlockpt(master_) == 0) {
            peer_ = ioctl(master_, TIOCGPTPEER, O_RDWR | O_NOCTTY);
        }
    }
    ~Pty() {
        for (int fd : {peer_, master_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    // The peer as this process reaches it, through its own descriptor link.
    std::string PeerPath() const { return "/proc/self/fd/" + std::to_string(peer_); }
    bool ok() const { return peer_ >= 0; }

  private:
    int master_ = -1;
    int peer_ = -1;
};

TEST_P(KindTable, GivesTheRowsRights) {
    const KindCase &c = GetParam();
    FakeProc tree;
    Pty pty;
    ASSERT_TRUE(pty.ok());
    tree.MakeFifo("objects/fifo");
    tree.WriteFile("objects/file", "data");
    tree.MakeDirectory("objects/directory");
    tree.Symlink("objects/terminal", pty.PeerPath());
    std::string link = c.link;
    if (link.starts_with('@')) {
        link = tree.root() + "/objects/" + link.substr(1);
    }
    tree.Symlink("42/fd/5", link);
    tree.MakeDirectory("42/fdinfo");
    if (c.flags) {
        tree.WriteFile("42/fdinfo/5", Fdinfo(*c.flags));
    }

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
    ::testing::Values(KindCase{"pipe_read", "pipe:[100]", 00, kReceive},
                      KindCase{"pipe_write", "pipe:[100]", 01, kSend},
                      KindCase{"pipe_cloexec_write", "pipe:[100]", 02000001, kSend},
                      KindCase{"pipe_without_fdinfo", "pipe:[100]", std::nullopt, kNotListed},
                      KindCase{"socket", "socket:[2001]", std::nullopt, kBoth},
                      KindCase{"eventfd", "anon_inode:[eventfd]", std::nullopt, kBoth},
                      KindCase{"epoll", "anon_inode:[eventpoll]", std::nullopt, kSet},
                      KindCase{"signalfd", "anon_inode:[signalfd]", std::nullopt, kReceive},
                      KindCase{"timerfd", "anon_inode:[timerfd]", std::nullopt, kReceive},
                      KindCase{"inotify", "anon_inode:inotify", std::nullopt, kReceive},
                      KindCase{"fanotify", "anon_inode:[fanotify]", std::nullopt, kReceive},
                      KindCase{"pidfd_anon", "anon_inode:[pidfd]", std::nullopt, kReceive},
                      KindCase{"pidfd_pidfs", "pidfd:[3001]", std::nullopt, kReceive},
                      KindCase{"ptmx", "/dev/ptmx", 0100002, kBoth},
                      KindCase{"pty_peer_any_path_both", kTerminal, 02, kBoth},
                      KindCase{"pty_peer_any_path_read", kTerminal, 00, kReceive},
                      KindCase{"null_device", "/dev/null", 02, kNotListed},
                      KindCase{"tty_write", "/dev/tty", 01, kSend},
                      KindCase{"console", "/dev/console", 02, kBoth},
                      KindCase{"fifo_read", kFifo, 00, kReceive},
                      KindCase{"fifo_write", kFifo, 01, kSend},
                      KindCase{"fifo_both", kFifo, 02, kBoth},
                      KindCase{"fifo_o_path", kFifo, 010000000, kNotListed},
                      KindCase{"regular_file", kFile, 02, kNotListed},
                      KindCase{"regular_file_read", kFile, 00, kNotListed},
                      KindCase{"directory", kDirectory, 00, kNotListed},
                      KindCase{"io_uring", "anon_inode:[io_uring]", std::nullopt, kReceive},
                      KindCase{"userfaultfd", "anon_inode:[userfaultfd]", std::nullopt, kReceive},
                      KindCase{"other_anon_inode", "anon_inode:[perf_event]", 02, kNotListed},
                      KindCase{"namespace", "net:[4026531840]", 00, kNotListed},
                      KindCase{"memfd", "/memfd:buffer (deleted)", 02, kNotListed}),
    [](const ::testing::TestParamInfo<KindCase> &info) { return info.param.what; });

// A pipe's or socket's text is kept as its prefix and rebuilt from the
// inode; the live text must still match exactly, and a text the kernel would
// not write (a leading zero) is kept whole.
TEST(KindListing, LinkTextsMatchOnlyTheListedText) {
    struct Case {
        const char *listed;
        std::vector<std::pair<const char *, bool>> live; // text, same as listed
    };
    const Case cases[] = {
        {"pipe:[100]",
         {{"pipe:[100]", true},
          {"pipe:[1000]", false},
          {"pipe:[10]", false},
          {"pipe:[101]", false},
          {"pipe:[100]x", false},
          {"pipe:[100", false},
          {"socket:[100]", false}}},
        {"socket:[18446744073709551615]",
         {{"socket:[18446744073709551615]", true}, {"socket:[1844674407370955161]", false}}},
        {"pipe:[0100]", {{"pipe:[0100]", true}, {"pipe:[100]", false}}},
        {"anon_inode:[eventfd]", {{"anon_inode:[eventfd]", true}, {"anon_inode:[timerfd]", false}}},
    };
    for (const Case &c : cases) {
        FakeProc tree;
        // Two descriptors of one text, so that a kept text shared by both is tried too.
        for (const char *fd : {"5", "6"}) {
            tree.Symlink(std::string("42/fd/") + fd, c.listed);
            tree.WriteFile(std::string("42/fdinfo/") + fd, Fdinfo(00));
        }
        FakeTask task(tree);
        const linuxkernel::Snapshot &snapshot = task.List();
        ASSERT_EQ(snapshot.entries.size(), 2u) << c.listed;
        for (const linuxkernel::PortEntry &entry : snapshot.entries) {
            EXPECT_EQ(linuxkernel::LinkText(snapshot, entry), c.listed);
            for (const auto &[text, same] : c.live) {
                EXPECT_EQ(linuxkernel::HasLinkText(snapshot, entry, text), same)
                    << c.listed << " against " << text;
            }
        }
    }
}

TEST(KindListing, NamesAscendNumericallyWithInodesFromTheLinks) {
    FakeProc tree;
    tree.WriteFile("objects/file", "data");
    for (const char *fd : {"100", "9", "10", "2"}) {
        tree.Symlink(std::string("42/fd/") + fd, std::string("socket:[") + fd + "00]");
    }
    tree.Symlink("42/fd/3", tree.root() + "/objects/file");
    tree.Symlink("42/fd/50", "pipe:[777]");
    tree.WriteFile("42/fdinfo/50", Fdinfo(01));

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

// A character device that is no terminal and that no fixed number places.
std::string UnplacedDevice() {
    for (const char *path : {"/dev/fuse", "/dev/loop-control", "/dev/net/tun", "/dev/kvm"}) {
        struct stat status {};
        if (stat(path, &status) == 0 && S_ISCHR(status.st_mode)) {
            return path;
        }
    }
    return "";
}

// Without the driver table (bind-mounted over, a sandbox without /proc/tty)
// a terminal is still known: by its devpts file system or the numbers the
// kernel fixes. A character device that nothing places is listed, not
// hidden; with the table it is known to be none.
TEST(KindListing, TerminalsWithoutTheDriverTable) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    std::string unplaced = UnplacedDevice();
    if (unplaced.empty()) {
        GTEST_SKIP() << "no character device here that is neither terminal nor memory device";
    }
    struct Case {
        const char *what;
        bool withTable; // an empty tty/drivers counts as none
        bool emptyTable;
    };
    for (const Case &c : {Case{"table", true, false}, Case{"no table", false, false},
                          Case{"empty table", false, true}}) {
        FakeProc tree;
        const std::pair<const char *, std::string> links[] = {
            {"3", "/dev/ptmx"},    {"4", pty.PeerPath()}, {"5", "/dev/tty"},
            {"6", "/dev/console"}, {"7", "/dev/null"},    {"8", unplaced}};
        for (const auto &[fd, target] : links) {
            tree.Symlink(std::string("42/fd/") + fd, target);
            tree.WriteFile(std::string("42/fdinfo/") + fd,
                           Fdinfo(std::string(fd) == "5" ? 01 : 02));
        }
        tree.MakeDirectory("proc/tty");
        if (c.emptyTable) {
            tree.WriteFile("proc/tty/drivers", "");
        }
        FakeTask task(tree, c.withTable ? "/proc" : tree.root() + "/proc");
        const linuxkernel::Snapshot &snapshot = task.List();
        std::vector<std::pair<uint32_t, mach_port_type_t>> got;
        for (const linuxkernel::PortEntry &entry : snapshot.entries) {
            got.emplace_back(entry.fd, entry.type);
        }
        std::vector<std::pair<uint32_t, mach_port_type_t>> expected = {
            {3, kBoth}, {4, kBoth}, {5, kSend}, {6, kBoth}};
        if (!c.withTable) {
            expected.emplace_back(8, kBoth);
        }
        EXPECT_EQ(got, expected) << c.what;
    }
}

} // namespace
