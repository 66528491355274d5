// What the sock_diag fuzz targets share: the received bytes copied to exactly
// their length, and one decoder's walk over them into a map of every socket.
#pragma once

#include "../tests/kernel_linux_wide/queue_map.h"
#include "fuzz_check.h"
#include "kernel/linux/netlink/sock_diag.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

// A copy of exactly size bytes, so that a read past the received length is caught.
inline std::unique_ptr<uint8_t[]> ExactCopy(const uint8_t *data, size_t size) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    if (size != 0) {
        memcpy(buffer.get(), data, size);
    }
    return buffer;
}

// The sockets that decode gives walking the buffer; the walk ends with 0 or an errno value.
inline linuxkerneltest::QueueMap WalkIntoMap(const uint8_t *buffer, size_t size,
                                             linuxkernel::SockDiagDecoder decode) {
    linuxkerneltest::QueueMap byInode;
    linuxkernel::QueueSink sink = linuxkerneltest::MapSink(&byInode);
    bool done = false;
    int err = linuxkernel::WalkSockDiagMessages(buffer, size, decode, &sink, &done);
    FUZZ_REQUIRE(err >= 0);
    return byInode;
}
