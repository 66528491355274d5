// The descriptor kinds the layer knows, in the order the listing tries them,
// and what the listing asks of them. Adding a kind: its file in kinds/ with
// its FdKindOps (what it reads per listing in a slot of its own type), one
// line here and its line in the layer's CMakeLists.txt; the kind contract
// test then wants its link text among its cases.
#pragma once

#include "kernel/linux/target/kind.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace linuxkernel {

extern const FdKindOps kPipeKind;
extern const FdKindOps kSocketKind;
extern const FdKindOps kEventFdKind;
extern const FdKindOps kTimerFdKind;
extern const FdKindOps kEpollKind;
extern const FdKindOps kSignalFdKind;
extern const FdKindOps kInotifyKind;
extern const FdKindOps kFanotifyKind;
extern const FdKindOps kPidFdKind;
extern const FdKindOps kTerminalKind;
extern const FdKindOps kFifoKind;
extern const FdKindOps kMessageQueueKind;
extern const FdKindOps kIoUringKind;
extern const FdKindOps kUserFaultFdKind;

// Kinds by link text first; the kinds by path test disjoint file types.
inline constexpr const FdKindOps *kFdKinds[] = {
    &kPipeKind,     &kSocketKind,       &kEventFdKind,  &kTimerFdKind,     &kEpollKind,
    &kSignalFdKind, &kInotifyKind,      &kFanotifyKind, &kPidFdKind,       &kTerminalKind,
    &kFifoKind,     &kMessageQueueKind, &kIoUringKind,  &kUserFaultFdKind,
};

// Every array indexed by kind is sized by this, so a kind added anywhere in
// the table has its place.
inline constexpr size_t kFdKindCount = std::size(kFdKinds);
static_assert(kFdKindCount <= UINT8_MAX, "a kind's index is kept in one byte");

// The kind of the table at index (an entry's kind).
inline const FdKindOps &KindAt(uint8_t index) {
    return *kFdKinds[index];
}

// The kind's index in the table.
uint8_t KindIndex(const FdKindOps &kind);

// The kind whose text test the link passes; nullptr when the text alone does
// not settle it (see NeedsStat) or the descriptor carries no messages.
const FdKindOps *MatchLinkText(std::string_view link);

// True for link texts that are paths: only stat can tell a FIFO, a message
// queue or a terminal from a regular file or another device.
bool NeedsStat(std::string_view link);

// The kind of a path that stat describes; nullptr for regular files,
// directories and devices that carry no messages.
const FdKindOps *MatchPath(const PathFacts &facts);

// The rights of a descriptor of this kind opened with accessMode (O_ACCMODE
// bits of its flags); 0 when it holds none.
mach_port_type_t RightsOf(const FdKindOps &kind, unsigned accessMode);

// The inode inside "pipe:[123]" or "socket:[123]"; 0 when there is none.
uint64_t BracketedInode(std::string_view link);

} // namespace linuxkernel
