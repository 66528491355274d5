#include "kernel/linux/net_namespace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using linuxkernel::SameNetNamespaceAsSelf;

int OpenDirectory(const std::string &path) {
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

TEST(NetNamespaceTest, SelfIsSame) {
    int self = OpenDirectory("/proc/self");
    ASSERT_GE(self, 0);
    EXPECT_TRUE(SameNetNamespaceAsSelf(self));
    close(self);
}

TEST(NetNamespaceTest, ErrorsAreFalse) {
    EXPECT_FALSE(SameNetNamespaceAsSelf(-1));
    int root = OpenDirectory("/"); // a directory without ns/net
    ASSERT_GE(root, 0);
    EXPECT_FALSE(SameNetNamespaceAsSelf(root));
    close(root);
}

// A child in a namespace of its own: the same file system and user, only the namespace differs.
TEST(NetNamespaceTest, OtherNamespaceIsNotSame) {
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(release[1]); // else the read below never sees the parent's close
        char status = unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &status, 1);
        (void)!read(release[0], &status, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char status = 'n';
    ASSERT_EQ(read(ready[0], &status, 1), 1);
    bool isolated = status == 'y';
    bool same = true;
    if (isolated) {
        int directory = OpenDirectory("/proc/" + std::to_string(child));
        EXPECT_GE(directory, 0);
        same = SameNetNamespaceAsSelf(directory);
        close(directory);
    }
    close(release[1]);
    close(ready[0]);
    waitpid(child, nullptr, 0);
    if (!isolated) {
        GTEST_SKIP() << "no permission to create a network namespace";
    }
    EXPECT_FALSE(same);
}

} // namespace
