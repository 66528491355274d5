// The port name space of a task right: listing it, and checking a name
// against the live descriptor table.
#pragma once

#include "kernel/linux/task_right.h"

#include <string>
#include <string_view>

namespace linuxkernel {

// Lists the target's message-carrying descriptors into right->snapshot and
// forgets what the wide queries read for the previous listing. Returns 0 or
// an errno value of reading the descriptor table.
int TakeSnapshot(TaskRight *right);

// The entry named name, or nullptr.
const PortEntry *FindEntry(const Snapshot &snapshot, mach_port_name_t name);

// The part of the entry's link text kept in the snapshot: all of it, unless
// entry.inodeInText (then the inode and "]" follow).
std::string_view KeptText(const Snapshot &snapshot, const PortEntry &entry);

// The entry's link text as it was listed.
std::string LinkText(const Snapshot &snapshot, const PortEntry &entry);

// True when text is the entry's link text as it was listed.
bool HasLinkText(const Snapshot &snapshot, const PortEntry &entry, std::string_view text);

// The device of a FIFO's (or another path's) inode as stat gave it; 0 for
// pipes and sockets, whose inode numbers are unique on their own.
uint64_t DeviceOf(const Snapshot &snapshot, const PortEntry &entry);

// KERN_SUCCESS while the descriptor still shows the link text it had when
// listed; KERN_INVALID_NAME once it is closed or denotes another object.
kern_return_t CheckUnchanged(const TaskRight &right, const PortEntry &entry);

} // namespace linuxkernel
