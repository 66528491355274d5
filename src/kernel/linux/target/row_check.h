// One look at the live descriptor table per report row: the first query of a
// name after the listing reads its link, the row's other queries reuse that.
// A row whose descriptor a read the layer needed anyway has looked at since
// the listing (the -e sort's fdinfo read of every eventfd) takes that look.
#pragma once

#include "kernel/kernel.h"

#include <cstdint>
#include <vector>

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

// The entries, by their place in the listing, that a read since the listing
// saw still of their listed kind, where that read tells all the link text
// would: every eventfd's link reads "anon_inode:[eventfd]", and only an
// eventfd's fdinfo shows "eventfd-id:".
struct EarlyLooks {
    std::vector<bool> unchanged; // empty until a read keeps one
    std::vector<uint64_t> keys;  // the number that read gave (FdKindOps::fileKey)
};

// KERN_SUCCESS while the descriptor still shows the link text it had when
// listed; KERN_INVALID_NAME once it is closed or denotes another object.
kern_return_t CheckUnchanged(const TargetSession &right, const PortEntry &entry);

// Keeps for the row of name that a read made now, after the listing, found
// its descriptor a file of kind (an index into kFdKinds), numbered key, and
// shows all its link text would; nothing for a name the listing holds as
// another kind. Throws std::bad_alloc.
void KeepEarlyLook(TargetSession *right, mach_port_name_t name, uint8_t kind, uint64_t key);

// The number of the file that the early look of entry's row found; false
// when the row had no early look. A later read of the row (its receive
// status) that finds another file there is not of the row's object.
bool EarlyLookKey(const TargetSession &right, const PortEntry &entry, uint64_t *key);

// CheckUnchanged's answer for entry, read on the first query of its name
// since the listing (or the early look kept for it) and remembered for the
// queries that follow.
kern_return_t CheckRowUnchanged(TargetSession *right, const PortEntry &entry);

// True, with the answer in *answer, when entry's name has been checked since
// the listing and no other name since.
bool RowChecked(const TargetSession &right, const PortEntry &entry, kern_return_t *answer);

} // namespace linuxkernel
