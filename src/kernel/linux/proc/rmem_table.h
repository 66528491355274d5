// The text tables of the link-level families, /proc/PID/net/netlink and
// /proc/PID/net/packet: a header of column names, then one row per socket.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace linuxkernel {

// Fills byInode with each row's "Rmem" column (the bytes allocated for the
// socket's receive queue, decimal) by its "Inode" column, the columns found
// by their names in the header line. Rows with inode 0 are skipped. Returns
// false when the header lacks either column or a row is malformed; the rows
// that parsed are kept.
bool ParseRmemTable(std::string_view tableText, std::unordered_map<uint64_t, uint32_t> *byInode);

} // namespace linuxkernel
