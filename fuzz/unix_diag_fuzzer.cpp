// A received sock_diag buffer of arbitrary bytes: decoding stays inside it
// and ends with 0 or an errno value.
#include "diag_walk.h"
#include "kernel/linux/netlink/unix_diag.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto buffer = ExactCopy(data, size);
    WalkIntoMap(buffer.get(), size, linuxkernel::DecodeUnixSocket);
    return 0;
}
