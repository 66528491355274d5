// Finding the table at attach on a fake /proc/PID tree: which state lines
// are a zombie, which thread a leaderless process is read through, and
// when a table has a link to read.
#include "fake_proc.h"
#include "kernel/linux/proc/fd_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using linuxkernel::TableAccess;
using linuxkerneltest::FakeProc;

namespace {

struct StatCase {
    const char *what;
    const char *stat; // nullptr: no stat file
    bool zombie;
};

class Zombie : public ::testing::TestWithParam<StatCase> {};

TEST_P(Zombie, IsTheStateAfterTheLastParenthesis) {
    FakeProc tree;
    tree.MakeDirectory("42");
    if (GetParam().stat != nullptr) {
        tree.WriteFile("42/stat", GetParam().stat);
    }
    int dir = tree.OpenDirectory("42");
    EXPECT_EQ(linuxkernel::IsZombie(dir), GetParam().zombie);
    close(dir);
}

INSTANTIATE_TEST_SUITE_P(
    States, Zombie,
    ::testing::Values(StatCase{"zombie", "42 (sleep) Z 1 42 42 0 -1\n", true},
                      StatCase{"sleeping", "42 (sleep) S 1 42 42 0 -1\n", false},
                      StatCase{"name_with_parenthesis", "42 (a) Z) S 1 42\n", false},
                      StatCase{"name_ending_like_zombie", "42 (b) Z (c) R 1\n", false},
                      StatCase{"cut_after_name", "42 (sleep)", false},
                      StatCase{"no_parenthesis", "42 sleep Z 1\n", false},
                      StatCase{"no_stat_file", nullptr, false}),
    [](const ::testing::TestParamInfo<StatCase> &info) { return info.param.what; });

TEST(LiveThread, IsTheFirstThreadOtherThanTheLeaderThatIsNoZombie) {
    FakeProc tree;
    tree.WriteFile("42/task/42/stat", "42 (leader) Z 1\n");
    tree.WriteFile("42/task/43/stat", "43 (exiting) Z 1\n");
    tree.WriteFile("42/task/44/stat", "44 (worker) S 1\n");
    tree.WriteFile("42/task/44/marker", "");
    int dir = tree.OpenDirectory("42");
    int thread = linuxkernel::OpenLiveThreadDir(dir, 42);
    ASSERT_GE(thread, 0);
    struct stat marker {};
    EXPECT_EQ(fstatat(thread, "marker", &marker, 0), 0);
    close(thread);
    close(dir);
}

TEST(LiveThread, NoneWhenOnlyTheLeaderOrZombiesAreLeft) {
    FakeProc tree;
    tree.WriteFile("42/task/42/stat", "42 (leader) S 1\n");
    tree.WriteFile("42/task/43/stat", "43 (exiting) Z 1\n");
    tree.MakeDirectory("7");
    for (const char *pid : {"42", "7"}) {
        int dir = tree.OpenDirectory(pid);
        EXPECT_EQ(linuxkernel::OpenLiveThreadDir(dir, 42), -1) << pid;
        close(dir);
    }
}

// Descriptor 0's link decides without a listing: a directory descriptor
// that cannot be listed (O_PATH) still gives the verdict. Without 0 the
// listing decides, and an unlistable directory is a failure.
TEST(ProbeLinks, ReadableOnceALinkReadsEmptyWithoutNumberedEntries) {
    FakeProc tree;
    tree.MakeDirectory("empty");
    tree.WriteFile("unnumbered/self", "");
    tree.Symlink("unnumbered/x1", "pipe:[1]");
    tree.Symlink("linked/7", "pipe:[7]");
    tree.Symlink("standard/0", "/dev/null");
    tree.Symlink("standard/5", "pipe:[5]");
    struct Case {
        const char *dir;
        bool listable;
        TableAccess access;
    };
    for (Case c :
         {Case{"empty", true, TableAccess::Empty}, Case{"unnumbered", true, TableAccess::Empty},
          Case{"linked", true, TableAccess::Readable},
          Case{"standard", false, TableAccess::Readable},
          Case{"linked", false, TableAccess::Failed}}) {
        int flags = O_DIRECTORY | O_CLOEXEC | (c.listable ? O_RDONLY : O_PATH);
        int dir = open((tree.root() + "/" + c.dir).c_str(), flags);
        ASSERT_GE(dir, 0) << c.dir;
        EXPECT_EQ(linuxkernel::ProbeLinks(dir), c.access) << c.dir << (c.listable ? "" : " O_PATH");
        close(dir);
    }
}

} // namespace
