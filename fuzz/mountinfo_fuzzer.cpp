// /proc/PID/mountinfo text on arbitrary bytes: at most one device per line,
// and only from lines that mention mqueue.
#include "fuzz_check.h"
#include "kernel/linux/mountinfo.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    size_t mqueueLines = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        mqueueLines += text.substr(at, end - at).find("mqueue") != std::string_view::npos;
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    std::vector<dev_t> devices;
    linuxkernel::ParseMqueueDevices(text, &devices);
    FUZZ_REQUIRE(devices.size() <= mqueueLines);
    return 0;
}
