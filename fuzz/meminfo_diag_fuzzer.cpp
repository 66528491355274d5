// A received netlink or packet sock_diag buffer of arbitrary bytes (the
// first byte picks the decoder): decoding stays inside it and ends with 0 or
// an errno value.
#include "diag_walk.h"
#include "kernel/linux/netlink/netlink_diag.h"
#include "kernel/linux/netlink/packet_diag.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    linuxkernel::SockDiagDecoder decode =
        (data[0] & 1) != 0 ? linuxkernel::DecodePacketSocket : linuxkernel::DecodeNetlinkSocket;
    auto buffer = ExactCopy(data + 1, size - 1);
    WalkIntoMap(buffer.get(), size - 1, decode);
    return 0;
}
