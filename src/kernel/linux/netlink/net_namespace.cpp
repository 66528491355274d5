#include "kernel/linux/netlink/net_namespace.h"

#include "kernel/linux/netlink/descriptor_shortage.h"
#include "support/assertion.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/nsfs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxkernel {
namespace {

// Closes fd keeping the errno of the step that matters to the caller.
void CloseKeepingErrno(int fd) {
    int saved = errno;
    close(fd);
    errno = saved;
}

// Whether fd is a network namespace's handle, with setns's own errno when it
// is not (EBADF for no descriptor, EINVAL for anything else): told before the
// way back is tried, so that a bad handle is named as such.
bool IsNetNamespaceHandle(int fd) {
    int type = ioctl(fd, NS_GET_NSTYPE);
    if (type == CLONE_NEWNET) {
        return true;
    }
    if (type >= 0 || errno != EBADF) {
        errno = EINVAL;
    }
    return false;
}

} // namespace

bool SameNetNamespaceAsSelf(int procPidDirFd) {
    struct stat self {};
    struct stat target {};
    if (stat("/proc/self/ns/net", &self) != 0) {
        return false;
    }
    // Following the ns link needs ptrace-read access to the target; without it we cannot tell.
    if (fstatat(procPidDirFd, "ns/net", &target, 0) != 0) {
        return false;
    }
    return self.st_dev == target.st_dev && self.st_ino == target.st_ino;
}

int SocketInNetNamespace(int namespaceFd, int (*makeSocket)()) {
    // The way back is opened before leaving: once inside, the tool's own
    // namespace may no longer be reachable by path.
    int ownFd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (ownFd < 0) {
        return -1;
    }
    // Going back takes CAP_SYS_ADMIN over the user namespace that owns the
    // tool's own network namespace, and entering the target's may not: root
    // of a user namespace may enter one made inside it, but not return to
    // one owned above. Entering the namespace it is in already makes the
    // kernel check the way back, so the tool goes in only when it can return.
    if (!IsNetNamespaceHandle(namespaceFd) || setns(ownFd, CLONE_NEWNET) != 0 ||
        setns(namespaceFd, CLONE_NEWNET) != 0) {
        CloseKeepingErrno(ownFd);
        return -1;
    }
    int socketFd = makeSocket();
    int socketErrno = errno;
    if (setns(ownFd, CLONE_NEWNET) != 0) {
        // The way back was open a moment ago, so only a change of privilege
        // since (made by makeSocket) gets here; every later socket and target
        // of the run would then be of the wrong namespace, so the run ends.
        char condition[80];
        snprintf(condition, sizeof condition, "setns(own network namespace) == 0, errno %d", errno);
        ReportFailedAssertion(__FILE__, __LINE__, condition);
    }
    close(ownFd);
    errno = socketErrno;
    return socketFd;
}

int MakeSockDiagSocket() {
    return socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

int OpenSockDiagIn(int namespaceFd) {
    struct stat self {};
    struct stat target {};
    if (stat("/proc/self/ns/net", &self) == 0 && fstat(namespaceFd, &target) == 0 &&
        self.st_dev == target.st_dev && self.st_ino == target.st_ino) {
        return MakeSockDiagSocket();
    }
    return SocketInNetNamespace(namespaceFd, MakeSockDiagSocket);
}

int OpenSockDiagFor(int procPidDirFd) {
    if (SameNetNamespaceAsSelf(procPidDirFd)) {
        return UnlessOutOfDescriptors(MakeSockDiagSocket());
    }
    int namespaceFd = UnlessOutOfDescriptors(openat(procPidDirFd, "ns/net", O_RDONLY | O_CLOEXEC));
    if (namespaceFd < 0) {
        return -1;
    }
    int socketFd = SocketInNetNamespace(namespaceFd, MakeSockDiagSocket);
    CloseKeepingErrno(namespaceFd);
    // Back in the tool's own namespace, with nothing of its own left open.
    return UnlessOutOfDescriptors(socketFd);
}

} // namespace linuxkernel
