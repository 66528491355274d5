#pragma once

namespace linuxkernel {

// True when "ns/net" under the given /proc/PID directory is the same namespace
// as /proc/self/ns/net; false on any error.
bool SameNetNamespaceAsSelf(int procPidDirFd);

} // namespace linuxkernel
