// The sock_diag socket that answers for the target's network namespace:
// made once per listing when first needed, and dropped after a failed dump.
#pragma once

#include "kernel/linux/proc/owned_fd.h"

namespace linuxkernel {

struct TargetSession;

struct DiagSession {
    bool opened = false;
    OwnedFd socket;
};

// The session's socket; -1 when there is none (no access to the target's
// namespace link, or no privilege to enter it).
int DiagSocket(TargetSession *right);

// The rest of a failed dump may still be queued on the socket: no later
// dump may read it as its own, so the socket goes.
void DropDiagSocket(TargetSession *right);

} // namespace linuxkernel
