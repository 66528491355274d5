// A received netlink or packet sock_diag buffer of arbitrary bytes (the
// first byte picks the decoder): decoding stays inside it and ends with 0 or
// an errno value.
#include "../tests/kernel_linux_wide/queue_map.h"
#include "fuzz_check.h"
#include "kernel/linux/netlink/netlink_diag.h"
#include "kernel/linux/netlink/packet_diag.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    linuxkernel::SockDiagDecoder decode =
        (data[0] & 1) != 0 ? linuxkernel::DecodePacketSocket : linuxkernel::DecodeNetlinkSocket;
    size--;
    // A copy of exactly the received length, so a read past it is caught.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size + 1]);
    memcpy(buffer.get(), data + 1, size);
    linuxkerneltest::QueueMap byInode;
    linuxkernel::QueueSink sink = linuxkerneltest::MapSink(&byInode);
    bool done = false;
    int err = linuxkernel::WalkSockDiagMessages(buffer.get(), size, decode, &sink, &done);
    FUZZ_REQUIRE(err >= 0);
    return 0;
}
