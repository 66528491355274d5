// A received sock_diag buffer of arbitrary bytes: decoding stays inside it
// and ends with 0 or an errno value.
#include "../tests/kernel_linux_wide/queue_map.h"
#include "fuzz_check.h"
#include "kernel/linux/netlink/unix_diag.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy of exactly the received length, so a read past it is caught.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    if (size != 0) {
        memcpy(buffer.get(), data, size);
    }
    linuxkerneltest::QueueMap byInode;
    linuxkernel::QueueSink sink = linuxkerneltest::MapSink(&byInode);
    bool done = false;
    int err = linuxkernel::WalkSockDiagMessages(buffer.get(), size, linuxkernel::DecodeUnixSocket,
                                                &sink, &done);
    FUZZ_REQUIRE(err >= 0);
    return 0;
}
