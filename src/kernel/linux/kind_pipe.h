// Pipes and FIFOs: a read end is a receive right, a write end a send right.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace linuxkernel {

struct PipeState {
    bool writersReady = false;
    std::vector<std::pair<uint64_t, uint64_t>> writers; // (device, inode) of write ends, sorted
    uint64_t pipefsDevice = 0;                          // learnt from the first pipe asked
};

} // namespace linuxkernel
