// The device numbers of the kernel's terminal drivers, from /proc/tty/drivers:
// a terminal is known by its device, whatever path or devpts instance it was
// opened through.
#pragma once

#include <cstdint>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace linuxkernel {

struct DeviceRange {
    uint32_t major;
    uint32_t firstMinor;
    uint32_t lastMinor;
};

// Appends the range of every driver line ("name node major minor[-last]
// type"); lines that do not parse are skipped.
void ParseTtyDrivers(std::string_view text, std::vector<DeviceRange> *ranges);

// True when device falls in one of the ranges.
bool InDeviceRanges(const std::vector<DeviceRange> &ranges, dev_t device);

} // namespace linuxkernel
