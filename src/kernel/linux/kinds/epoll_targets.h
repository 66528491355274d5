#pragma once

#include "kernel/linux/target/file_id.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace linuxkernel {

// Appends the descriptor number of every "tfd:" line of an epoll instance's
// /proc/PID/fdinfo/N text, in the kernel's order, and the registered file
// from the same line's "ino:" and "sdev:" fields to files (inode 0 where the
// line has none, device 0 where it has no sdev). Returns false when a tfd
// line is malformed; every well-formed line is still appended.
bool ParseEpollTargets(std::string_view fdinfoText, std::vector<uint32_t> *targets,
                       std::vector<FileId> *files);

} // namespace linuxkernel
