/*
 * Keeps one sock_diag socket per task right, opened on first use; opened stays set after a failure
 * or drop, preventing another attempt.
 */
#include "kernel/linux/diag_session.h"

#include "kernel/linux/net_namespace.h"
#include "kernel/linux/task_right.h"

namespace linuxkernel {

int DiagSocket(TaskRight *right) {
    DiagSession &diag = right->diag;
    if (!diag.opened) {
        diag.opened = true;
        diag.socket.Reset(OpenSockDiagFor(right->pidDirFd));
    }
    return diag.socket.get();
}

void DropDiagSocket(TaskRight *right) {
    right->diag.socket.Reset(-1);
}

} // namespace linuxkernel
