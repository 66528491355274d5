/*
 * Checks that a socket can be made in another process's network namespace while the calling thread
 * ends up in its own again. Each namespace is identified by the inode of its ns/net file, and a
 * forked child provides a foreign one for as long as a test needs it. The tests enter through
 * SocketInNetNamespace or OpenSockDiagFor, then compare the thread's namespace before and after,
 * the errno, and in some cases the open descriptors. Tests that give up privileges or change user
 * namespaces do so in forked processes, because those steps cannot be undone. What the machine
 * does not permit is skipped.
 */
#include "kernel/linux/netlink/net_namespace.h"
#include "owned_fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <linux/sockios.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using linuxkernel::OpenSockDiagFor;
using linuxkernel::SameNetNamespaceAsSelf;
using linuxkernel::SocketInNetNamespace;

// Returns -1 on failure; the callers check the descriptor before they use it.
int OpenDirectory(const std::string &path) {
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Two namespace files with the same inode stand for the same namespace, so the tests compare these
// numbers. A failed stat is reported as a test failure and gives 0, as the structure starts
// zeroed.
uint64_t InodeAt(const char *path) {
    struct stat st {};
    EXPECT_EQ(stat(path, &st), 0) << path;
    return st.st_ino;
}

// The namespace of the calling thread: what setns changes.
uint64_t OwnNamespace() {
    // The path goes through thread-self and not self, because setns moves the calling thread and
    // /proc/self describes the main one.
    return InodeAt("/proc/thread-self/ns/net");
}

// A child in a network namespace of its own: the same file system and user,
// only the namespace differs. isolated is false without the privilege.
class IsolatedChild {
  public:
    // Two pipes tie the processes together: over ready the child tells whether it has its
    // namespace, over release the parent tells it to end. The constructor returns only after the
    // child has answered or gone, so the namespace already exists when a test opens its path.
    IsolatedChild() {
        int ready[2];
        int release[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(release[1]); // else the read below never sees the parent's close
            char status = unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &status, 1);
            (void)!read(release[0], &status, 1);
            // Leaves without running destructors or exit handlers, which belong to the parent's
            // copy of the test program.
            _exit(0);
        }
        // With the parent's own write end closed, the read below returns 0 if the child dies
        // without answering. Otherwise it would wait forever.
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char status = 'n';
        isolated_ = read(ready[0], &status, 1) == 1 && status == 'y';
        close(ready[0]);
    }
    // A copy would close the same descriptor and wait for the same child a second time.
    IsolatedChild(const IsolatedChild &) = delete;
    IsolatedChild &operator=(const IsolatedChild &) = delete;
    ~IsolatedChild() {
        // Closing the pipe is what ends the child's read, so it must come before waitpid, which
        // would otherwise never return. The namespace goes with the child unless something still
        // refers to it.
        close(release_);
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
        }
    }
    bool isolated() const { return isolated_; }
    // The path is good while this object lives, since the child is reaped only in the destructor.
    // An empty argument gives the process directory itself, as in /proc/123/.
    std::string Path(const char *below) const {
        return "/proc/" + std::to_string(pid_) + "/" + below;
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool isolated_ = false;
};

TEST(NetNamespaceTest, SelfIsSame) {
    int self = OpenDirectory("/proc/self");
    ASSERT_GE(self, 0);
    EXPECT_TRUE(SameNetNamespaceAsSelf(self));
    close(self);
}

// A namespace that cannot be determined counts as different: both a bad descriptor and a directory
// without ns/net give false, not an error of their own.
TEST(NetNamespaceTest, ErrorsAreFalse) {
    EXPECT_FALSE(SameNetNamespaceAsSelf(-1));
    int root = OpenDirectory("/"); // a directory without ns/net
    ASSERT_GE(root, 0);
    EXPECT_FALSE(SameNetNamespaceAsSelf(root));
    close(root);
}

TEST(NetNamespaceTest, OtherNamespaceIsNotSame) {
    IsolatedChild child;
    if (!child.isolated()) {
        GTEST_SKIP() << "no permission to create a network namespace";
    }
    Fd directory(OpenDirectory(child.Path("")));
    ASSERT_GE(directory.fd, 0);
    EXPECT_FALSE(SameNetNamespaceAsSelf(directory.fd));
}

// Stands in for a socket call that fails once the thread is inside the other namespace. Its errno
// has to survive the way back.
int FailingSocket() {
    errno = EMFILE;
    return -1;
}

// SIOCGSKNS returns a new descriptor for the namespace a socket belongs to. The callers wrap it in
// an Fd, and it counts as an open descriptor.
int NamespaceOfSocket(int socketFd) {
    return ioctl(socketFd, SIOCGSKNS);
}

// Selects the descriptor handed in: none at all, a namespace of another kind, or the child's
// network namespace. Only the last one needs privileges.
enum class Handle { Invalid, NotANetNamespace, Isolated };

// The handle and the socket maker can fail independently, so each case names both and the one
// errno that must come out.
struct EnterCase {
    const char *name;
    Handle handle;
    int (*makeSocket)();
    int error; // 0: a socket of the isolated namespace comes back
};

class SocketInNetNamespaceTest : public testing::TestWithParam<EnterCase> {};

// Whatever the outcome, the thread is back in its own namespace and holds no
// descriptor more than before.
TEST_P(SocketInNetNamespaceTest, ComesBackHome) {
    const EnterCase &c = GetParam();
    IsolatedChild child;
    if (c.handle == Handle::Isolated && !child.isolated()) {
        GTEST_SKIP() << "no permission to create a network namespace";
    }
    Fd handle;
    if (c.handle == Handle::NotANetNamespace) {
        // A real namespace handle, but of the wrong kind. setns refuses it with EINVAL if it is
        // asked for a network namespace.
        handle.fd = open("/proc/self/ns/uts", O_RDONLY | O_CLOEXEC);
    } else if (c.handle == Handle::Isolated) {
        handle.fd = open(child.Path("ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    }
    ASSERT_TRUE(c.handle == Handle::Invalid || handle.fd >= 0);
    // Both baselines are taken after the handle is opened, so the handle is part of the count and
    // only what the call leaves behind makes a difference.
    uint64_t before = OwnNamespace();
    int descriptors = CountOpenDescriptors();

    errno = 0;
    Fd made(SocketInNetNamespace(handle.fd, c.makeSocket));
    // Saved at once, because the stat in the next check could overwrite errno.
    int error = made.fd < 0 ? errno : 0;
    EXPECT_EQ(OwnNamespace(), before);
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
        ASSERT_GE(made.fd, 0);
        // Exactly one more, the socket itself. This has to be checked before the socket's
        // namespace is opened, which adds another descriptor.
        EXPECT_EQ(CountOpenDescriptors(), descriptors + 1);
        Fd socketNamespace(NamespaceOfSocket(made.fd));
        ASSERT_GE(socketNamespace.fd, 0);
        EXPECT_EQ(InodeOf(socketNamespace.fd), InodeAt(child.Path("ns/net").c_str()));
    } else {
        EXPECT_EQ(CountOpenDescriptors(), descriptors);
    }
}

// Two cases fail before the thread gets into the other namespace and one fails inside it; together
// with the success they cover the ways out.
INSTANTIATE_TEST_SUITE_P(
    Paths, SocketInNetNamespaceTest,
    testing::Values(EnterCase{"Made", Handle::Isolated, linuxkernel::MakeSockDiagSocket, 0},
                    EnterCase{"SocketFails", Handle::Isolated, FailingSocket, EMFILE},
                    EnterCase{"BadHandle", Handle::Invalid, linuxkernel::MakeSockDiagSocket, EBADF},
                    EnterCase{"NotANetNamespace", Handle::NotANetNamespace,
                              linuxkernel::MakeSockDiagSocket, EINVAL}),
    [](const testing::TestParamInfo<EnterCase> &info) { return info.param.name; });

// A user without CAP_SYS_ADMIN cannot enter: EPERM, and it stays where it was.
TEST(SocketInNetNamespaceTest, WithoutPrivilegeStaysHome) {
    IsolatedChild child;
    if (!child.isolated() || geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a namespace and then drop the privilege";
    }
    int answer[2];
    ASSERT_EQ(pipe2(answer, O_CLOEXEC), 0);
    // The privilege is dropped in a child of its own, as the ids cannot be taken back and later
    // tests in this process still need root.
    pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        // Opened while still root: after the change of user the other process's namespace file
        // could no longer be opened, and the test would fail before it got to setns.
        int handle = open(child.Path("ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        uint64_t before = OwnNamespace();
        // These values stay if a step of the preparation fails. The parent then sees errno 0
        // instead of EPERM, so a failed preparation is not mistaken for the expected refusal.
        int result[3] = {-1, 0, 0};
        // Groups first, then group ids, then user ids. In another order the process would give up
        // the right to change the rest. Leaving user id 0 for good also clears the capabilities,
        // CAP_SYS_ADMIN among them.
        if (handle >= 0 && setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
            setresuid(65534, 65534, 65534) == 0) {
            int made = SocketInNetNamespace(handle, linuxkernel::MakeSockDiagSocket);
            result[0] = made;
            result[1] = made < 0 ? errno : 0;
            result[2] = OwnNamespace() == before ? 1 : 0;
        }
        (void)!write(answer[1], result, sizeof result);
        _exit(0);
    }
    // The tester now holds the only write end, so the read ends even if it dies without writing.
    close(answer[1]);
    int result[3] = {0, 0, 0};
    EXPECT_EQ(read(answer[0], result, sizeof result), static_cast<ssize_t>(sizeof result));
    close(answer[0]);
    waitpid(tester, nullptr, 0);
    EXPECT_EQ(result[0], -1);
    EXPECT_EQ(result[1], EPERM);
    EXPECT_EQ(result[2], 1);
}

TEST(OpenSockDiagForTest, AnswersForTheTargetsNamespace) {
    IsolatedChild child;
    Fd self(OpenDirectory("/proc/self"));
    ASSERT_GE(self.fd, 0);
    uint64_t before = OwnNamespace();
    Fd own(OpenSockDiagFor(self.fd));
    ASSERT_GE(own.fd, 0);
    Fd ownNamespace(NamespaceOfSocket(own.fd));
    // The diag socket was made at this point; what is missing is the right to ask for its
    // namespace, without which the comparison is not possible.
    if (ownNamespace.fd < 0 && errno == EPERM) {
        GTEST_SKIP() << "asking a socket for its namespace (SIOCGSKNS) needs CAP_NET_ADMIN";
    }
    ASSERT_GE(ownNamespace.fd, 0);
    EXPECT_EQ(InodeOf(ownNamespace.fd), before);

    Fd root(OpenDirectory("/")); // no ns/net below it
    errno = 0;
    // The errno is that of the missing ns/net below the directory, and the thread has not moved.
    EXPECT_EQ(OpenSockDiagFor(root.fd), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(OwnNamespace(), before);

    // Checked late on purpose of order: the parts above do not need the child's namespace and so
    // run without the privilege for it.
    if (!child.isolated()) {
        GTEST_SKIP() << "no permission to create a network namespace";
    }
    Fd target(OpenDirectory(child.Path("")));
    ASSERT_GE(target.fd, 0);
    Fd theirs(OpenSockDiagFor(target.fd));
    ASSERT_GE(theirs.fd, 0);
    EXPECT_EQ(OwnNamespace(), before);
    Fd theirNamespace(NamespaceOfSocket(theirs.fd));
    ASSERT_GE(theirNamespace.fd, 0);
    // The socket belongs to the child's namespace although the thread that made it is back in its
    // own, as the check before has shown. A socket keeps the namespace it was made in.
    EXPECT_EQ(InodeOf(theirNamespace.fd), InodeAt(child.Path("ns/net").c_str()));
}

// In a user namespace of its own the process may enter its own network
// namespace; a further user namespace, made while inside, takes away the
// right to return. Run in a child: the caller's namespaces stay as they are.
// A user namespace and a network namespace of the caller's own, the caller
// root in it (so that it may make a further user namespace).
bool EnterOwnUserNamespace(int moreNamespaces) {
    // Read before unshare: inside the new user namespace these ids have no mapping yet, and the
    // calls would return the overflow ids.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    // With both flags in one call the kernel makes the user namespace first, and its capabilities
    // then allow the network namespace. This is how it works without root.
    if (unshare(CLONE_NEWUSER | moreNamespaces) != 0) {
        return false;
    }
    // Each text goes out in a single write, and a short write counts as failure. The id maps
    // accept just one write, so the rest could not be sent later.
    auto put = [](const char *path, const std::string &text) {
        int fd = open(path, O_WRONLY | O_CLOEXEC);
        bool done =
            fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) {
            close(fd);
        }
        return done;
    };
    // The order is fixed: without privilege the kernel takes a gid_map only after setgroups has
    // been denied. A map such as "0 1000 1" makes user 1000 outside root inside, for one id.
    return put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           put("/proc/self/setgroups", "deny") &&
           put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

bool EnterOwnNamespaces() {
    return EnterOwnUserNamespace(CLONE_NEWNET);
}

// Tries in a child what the death test needs, as unshare would otherwise change the test process
// itself. Exit status 0 means that both steps worked; a failed fork counts as no.
bool NestedUserNamespacesWork() {
    pid_t probe = fork();
    if (probe == 0) {
        _exit(EnterOwnNamespaces() && unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    }
    int status = 0;
    return probe > 0 && waitpid(probe, &status, 0) == probe && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Passed as the socket maker, so it runs while the thread is in the target namespace. In the
// further user namespace it has no capability over the network namespace it came from, so the
// socket is made but the return fails.
int MakeSocketThenLoseTheWayBack() {
    if (unshare(CLONE_NEWUSER) != 0) {
        return -1;
    }
    return linuxkernel::MakeSockDiagSocket();
}

// Never goes on in the target's namespace: the run ends with the errno of
// the failed return.
TEST(SocketInNetNamespaceDeathTest, AFailedReturnEndsTheRun) {
    if (!NestedUserNamespacesWork()) {
        GTEST_SKIP() << "nested user namespaces are not permitted here";
    }
    // The statement runs in a process of its own, which has to end with the given message; errno 1
    // is EPERM. The target is the process's own network namespace, which it may enter at first, so
    // it is the way back that fails and not the way in. If the namespaces could not be made,
    // nothing would end the process and the test would fail, hence the probe above.
    EXPECT_DEATH(
        {
            if (EnterOwnNamespaces()) {
                int target = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
                SocketInNetNamespace(target, MakeSocketThenLoseTheWayBack);
            }
        },
        "failed assertion `setns\\(own network namespace\\) == 0, errno 1'");
}

// Root of a user namespace of its own may enter a network namespace made
// inside it, but not go back to the one it came from, which belongs to the
// user namespace above. It must not go in at all: no socket, EPERM, home.
TEST(SocketInNetNamespaceTest, WithoutTheWayBackStaysHome) {
    int answer[2];
    ASSERT_EQ(pipe2(answer, O_CLOEXEC), 0);
    pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        // The kernel kills this process if its parent ends first. The inner process asks for the
        // same, so neither is left behind when a test is cut short.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // -2 means that the call was never reached. It differs from the -1 of a refused call, so
        // the parent can tell a skip from a result.
        int result[3] = {-2, 0, 0};
        int ready[2];
        // With no further flag the network namespace stays the old one, which belongs to the user
        // namespace above. That is what makes the return impossible.
        if (pipe2(ready, O_CLOEXEC) == 0 && EnterOwnUserNamespace(0)) {
            pid_t inner = fork();
            if (inner == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                // This network namespace is made inside the new user namespace, so the tester has
                // the right to enter it. The process then waits in pause to keep it alive until it
                // is killed.
                if (unshare(CLONE_NEWNET) == 0) {
                    (void)!write(ready[1], "r", 1);
                    pause();
                }
                _exit(1);
            }
            // Without this the read below would hang if the inner process exited because unshare
            // failed; with it the read returns 0 and the result stays at -2.
            close(ready[1]);
            char byte = 0;
            std::string path = "/proc/" + std::to_string(inner) + "/ns/net";
            int handle = -1;
            if (inner > 0 && read(ready[0], &byte, 1) == 1 &&
                (handle = open(path.c_str(), O_RDONLY | O_CLOEXEC)) >= 0) {
                uint64_t before = OwnNamespace();
                int made = SocketInNetNamespace(handle, linuxkernel::MakeSockDiagSocket);
                result[0] = made;
                result[1] = made < 0 ? errno : 0;
                result[2] = OwnNamespace() == before ? 1 : 0;
            }
            if (inner > 0) {
                // The inner process does not end by itself once it has reached pause, so it must
                // be killed before it is waited for.
                kill(inner, SIGKILL);
                waitpid(inner, nullptr, 0);
            }
        }
        (void)!write(answer[1], result, sizeof result);
        _exit(0);
    }
    close(answer[1]);
    int result[3] = {0, 0, 0};
    ssize_t got = read(answer[0], result, sizeof result);
    close(answer[0]);
    int status = 0;
    waitpid(tester, &status, 0);
    // The result is looked at only if it arrived whole; otherwise the zeros it starts with would
    // be taken for an answer.
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof result))
        << "the tester ended without answering, status " << status;
    if (result[0] == -2) {
        GTEST_SKIP() << "no user namespace with a network namespace inside it here";
    }
    // The refusal has to come before the thread moves: had it gone in, the return would have
    // failed and ended the tester without an answer, as in the death test.
    EXPECT_EQ(result[0], -1);
    EXPECT_EQ(result[1], EPERM);
    EXPECT_EQ(result[2], 1);
}

} // namespace
