// A sink that keeps every socket a sock_diag decoder gives, for tests that
// look at whole dumps.
#pragma once

#include "kernel/linux/netlink/sock_diag.h"

#include <cstdint>
#include <unordered_map>

namespace linuxkerneltest {

using QueueMap = std::unordered_map<uint64_t, linuxkernel::SocketQueue>;

inline linuxkernel::QueueSink MapSink(QueueMap *map) {
    return linuxkernel::QueueSink{
        [](void *target, uint64_t inode, const linuxkernel::SocketQueue &queue) {
            (*static_cast<QueueMap *>(target))[inode] = queue;
        },
        map};
}

} // namespace linuxkerneltest
