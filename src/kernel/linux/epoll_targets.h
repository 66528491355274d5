#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace linuxkernel {

// Appends the descriptor number of every "tfd:" line of an epoll instance's
// /proc/PID/fdinfo/N text, in the kernel's order, and the registered file's
// inode from the same line's "ino:" field to inodes (0 where the line has
// none). Returns false when a tfd line is malformed; every well-formed line
// is still appended.
bool ParseEpollTargets(std::string_view fdinfoText, std::vector<uint32_t> *targets,
                       std::vector<uint64_t> *inodes);

} // namespace linuxkernel
