// /proc/tty/drivers text on arbitrary bytes: at most one range per line,
// each well ordered, and a device is in the ranges exactly when one of them
// holds it.
#include "fuzz_check.h"
#include "kernel/linux/proc/tty_drivers.h"

#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <sys/sysmacros.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    uint32_t probeMajor = in.ConsumeIntegral<uint16_t>();
    uint32_t probeMinor = in.ConsumeIntegralInRange<uint32_t>(0, 0xfffff);
    std::string text = in.ConsumeRemainingBytesAsString();
    size_t lines = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        lines++;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    std::vector<linuxkernel::DeviceRange> ranges;
    linuxkernel::ParseTtyDrivers(text, &ranges);
    FUZZ_REQUIRE(ranges.size() <= lines);
    bool held = false;
    for (const linuxkernel::DeviceRange &range : ranges) {
        FUZZ_REQUIRE(range.firstMinor <= range.lastMinor);
        held |= range.major == probeMajor && range.firstMinor <= probeMinor &&
                probeMinor <= range.lastMinor;
    }
    FUZZ_REQUIRE(linuxkernel::InDeviceRanges(ranges, makedev(probeMajor, probeMinor)) == held);
    return 0;
}
