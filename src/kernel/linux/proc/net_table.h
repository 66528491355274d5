#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace linuxkernel {

// One row of /proc/PID/net/{tcp,tcp6,udp,udp6,udplite,udplite6}. For a TCP
// listener (state 0x0A) rxQueue is the accept-queue length; txQueue is what
// the kernel writes there, which is 0 (write_seq - snd_una), not the backlog
// limit: that one is only in inet_diag. For UDP rxQueue is the receive
// queue's memory in bytes (buffer sizes, not payload).
struct NetQueue {
    uint32_t rxQueue;
    uint32_t txQueue;
    uint8_t state;
};

// Fills byInode from the text of one table (header line first). Rows with
// inode 0 are skipped. Returns false on a malformed row; the rows that parsed
// are kept.
bool ParseNetTable(std::string_view tableText, std::unordered_map<uint64_t, NetQueue> *byInode);

} // namespace linuxkernel
