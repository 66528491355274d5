/*
 * Opens the session's sock_diag socket on first use and returns that one afterwards.
 */
#include "kernel/linux/target/diag_session.h"

#include "kernel/linux/netlink/net_namespace.h"
#include "kernel/linux/target/session.h"

namespace linuxkernel {

int DiagSocket(TargetSession *right) {
    DiagSession &diag = right->diag;
    if (!diag.opened) {
        // Set before the open and not cleared by a drop, so neither is followed by another
        // attempt.
        diag.opened = true;
        diag.socket.Reset(OpenSockDiagFor(right->pidDirFd));
    }
    return diag.socket.get();
}

void DropDiagSocket(TargetSession *right) {
    right->diag.socket.Reset(-1);
}

} // namespace linuxkernel
