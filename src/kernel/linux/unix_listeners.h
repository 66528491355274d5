// Which unix sockets listen, from /proc/PID/net/unix: sock_diag's queue
// values mean a backlog only for those.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace linuxkernel {

// Appends the inode of every row whose Flags column has __SO_ACCEPTCON.
// The header line and rows that do not parse are skipped.
void ParseUnixListeners(std::string_view tableText, std::vector<uint64_t> *inodes);

} // namespace linuxkernel
