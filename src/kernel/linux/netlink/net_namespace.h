#pragma once

namespace linuxkernel {

// True when "ns/net" under the given /proc/PID directory is the same namespace
// as /proc/self/ns/net; false on any error.
bool SameNetNamespaceAsSelf(int procPidDirFd);

// Calls makeSocket with the calling thread inside the network namespace that
// namespaceFd denotes, and puts the thread back into its own namespace before
// returning, on every path. Returns makeSocket's descriptor, or -1 with errno
// (EPERM without the privilege to enter; then nothing has changed). When the
// way back fails the process aborts with the failed assertion's message and
// the errno: it never goes on in the target's namespace.
int SocketInNetNamespace(int namespaceFd, int (*makeSocket)());

// A new NETLINK_SOCK_DIAG socket (close-on-exec) of the caller's namespace.
int MakeSockDiagSocket();

// A sock_diag socket that answers for the network namespace of the process
// whose /proc directory is procPidDirFd: made directly when that is the
// tool's own namespace, else inside the target's. -1 with errno when it
// cannot be made (no access to the target's ns link, or no privilege to
// enter it).
int OpenSockDiagFor(int procPidDirFd);

// A sock_diag socket that answers for the network namespace of the handle
// namespaceFd (a bind mount of one, an ns/net link): made directly when that
// is the tool's own namespace, else inside it. -1 with errno.
int OpenSockDiagIn(int namespaceFd);

} // namespace linuxkernel
