// The link texts the listing keeps, one copy for all descriptors that share
// one (every eventfd; every pipe or socket prefix), and the comparison of a
// live link with the listed one.
#pragma once

#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/snapshot.h"

#include <array>
#include <string>
#include <string_view>

namespace linuxkernel {

// Where the texts of one listing go, with the last text kept per kind.
struct LinkTextStore {
    std::array<std::pair<uint32_t, uint16_t>, kFdKindCount> lastText{};
    std::array<bool, kFdKindCount> hasLastText{};
};

// Keeps the entry's link text (or the part before the inode, where
// inodePrefix and the entry's inode give the rest) and sets the entry's text
// fields.
void KeepLinkText(LinkTextStore *store, std::string_view inodePrefix, std::string_view text,
                  PortEntry *entry, Snapshot *snapshot);

// The part of the entry's link text kept in the snapshot.
std::string_view KeptText(const Snapshot &snapshot, const PortEntry &entry);

// The entry's link text as it was listed.
std::string LinkText(const Snapshot &snapshot, const PortEntry &entry);

// True when text is the entry's link text as it was listed.
bool HasLinkText(const Snapshot &snapshot, const PortEntry &entry, std::string_view text);

} // namespace linuxkernel
