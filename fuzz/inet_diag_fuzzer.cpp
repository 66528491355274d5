// A received inet_diag buffer of arbitrary bytes: decoding stays inside it,
// ends with 0 or an errno value, and keeps only sockets with an inode.
#include "fuzz_check.h"
#include "kernel/linux/inet_diag.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy of exactly the received length, so a read past it is caught.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    if (size != 0) {
        memcpy(buffer.get(), data, size);
    }
    std::unordered_map<uint64_t, linuxkernel::SocketQueue> byInode;
    linuxkernel::QueueSink sink{
        [](void *target, uint64_t inode, const linuxkernel::SocketQueue &queue) {
            (*static_cast<std::unordered_map<uint64_t, linuxkernel::SocketQueue> *>(
                target))[inode] = queue;
        },
        &byInode};
    bool done = false;
    int err = linuxkernel::DecodeInetDiagMessages(buffer.get(), size, sink, &done);
    FUZZ_REQUIRE(err >= 0);
    FUZZ_REQUIRE(byInode.count(0) == 0);
    return 0;
}
