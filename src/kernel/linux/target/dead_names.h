// Dead names: a send right whose receiving end the kernel reports gone.
#pragma once

namespace linuxkernel {

struct TargetSession;

// Turns the send right of each listed entry that its kind reports dead into
// a dead name (the receive right and its queue stay): each kind's
// markDeadNames. Run by the report's listing only: each kind answers from
// what the kernel says of that object, never from a scan of other
// processes.
void MarkDeadNames(TargetSession *right);

} // namespace linuxkernel
