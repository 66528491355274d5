// mach/: the Mach-shaped calls (names, refs, attributes, set status, the endpoint
// query, sysctl, the arrays handed out). May use every folder below it.
//
// What the Mach calls ask of a listed entry's kind, with the kind given: the
// entry's own from the table, or, where a caller checks the hooks' contract,
// a copy with hooks left out.
#pragma once

#include "kernel/kernel.h"
#include "kernel/linux/target/kind.h"

#include <cstdint>

namespace linuxkernel {

struct TargetSession;
struct PortEntry;

// The receive status of the entry as mach_port_get_attributes gives it;
// KERN_INVALID_NAME when the descriptor is closed or replaced.
kern_return_t ReceiveStatusOf(TargetSession *right, const PortEntry &entry, const FdKindOps &kind,
                              mach_port_status_t *status);

// The members of the entry's port set, valid until the next listing;
// KERN_INVALID_RIGHT for a kind that has none.
kern_return_t SetMembersOf(TargetSession *right, const PortEntry &entry, const FdKindOps &kind,
                           const uint32_t **names, uint32_t *count);

} // namespace linuxkernel
