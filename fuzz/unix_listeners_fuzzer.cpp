// /proc/PID/net/unix text on arbitrary bytes: at most one listener per row.
#include "fuzz_check.h"
#include "kernel/linux/unix_listeners.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<uint64_t> inodes;
    linuxkernel::ParseUnixListeners(text, &inodes);
    size_t newlines = 0;
    for (char c : text) {
        newlines += c == '\n' ? 1 : 0;
    }
    FUZZ_REQUIRE(inodes.size() <= newlines); // the header line is never a row
    return 0;
}
