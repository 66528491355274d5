// One look at the live descriptor table per report row: the first query of a
// name after the listing reads its link, the row's other queries reuse that.
#pragma once

#include "kernel/kernel.h"

namespace linuxkernel {

struct TargetSession;
struct PortEntry;

// The name last checked against the live table since the listing, and the
// answer, which the rest of its row reuses.
struct RowCheck {
    bool checked = false;
    mach_port_name_t name = MACH_PORT_NULL;
    kern_return_t answer = KERN_SUCCESS;
};

// KERN_SUCCESS while the descriptor still shows the link text it had when
// listed; KERN_INVALID_NAME once it is closed or denotes another object.
kern_return_t CheckUnchanged(const TargetSession &right, const PortEntry &entry);

// CheckUnchanged's answer for entry, read on the first query of its name
// since the listing and remembered for the queries that follow.
kern_return_t CheckRowUnchanged(TargetSession *right, const PortEntry &entry);

// True, with the answer in *answer, when entry's name has been checked since
// the listing and no other name since.
bool RowChecked(const TargetSession &right, const PortEntry &entry, kern_return_t *answer);

} // namespace linuxkernel
