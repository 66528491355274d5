/*
 * Turns the driver list into ranges of device numbers and tests a device against them.
 * ParseTtyDrivers cuts the text into lines, and ParseLine takes fields off the front of each,
 * appending a range only if all its numbers are valid. InDeviceRanges then searches the collected
 * vector, which may hold ranges from several calls because parsing only appends.
 */
#include "kernel/linux/proc/tty_drivers.h"

#include "kernel/linux/proc/proc_text.h"

#include <sys/sysmacros.h>

namespace linuxkernel {
namespace {

// The next blank-separated field of line, consumed.
std::string_view NextField(std::string_view *line) {
    size_t start = line->find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        *line = {};
        return {};
    }
    size_t end = line->find_first_of(" \t", start);
    if (end == std::string_view::npos) {
        end = line->size();
    }
    std::string_view field = line->substr(start, end - start);
    // The blank after the field stays in line; the next call skips it.
    line->remove_prefix(end);
    return field;
}

// A decimal that fits a device number part; ParseNumber alone would also take
// a number followed by other text.
bool ParseWhole(std::string_view text, uint32_t *value) {
    uint64_t number = 0;
    // The digit test comes first because ParseNumber stops quietly at other characters, so
    // "64-111" would pass as 64.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos ||
        !ParseNumber(text, 10, &number) || number > UINT32_MAX) {
        return false;
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

// The order of the NextField calls is the column order. A short line yields empty fields, which
// ParseWhole refuses.
void ParseLine(std::string_view line, std::vector<DeviceRange> *ranges) {
    NextField(&line); // driver name
    NextField(&line); // device node
    std::string_view major = NextField(&line);
    std::string_view minors = NextField(&line);
    DeviceRange range{};
    size_t dash = minors.find('-');
    std::string_view first = minors.substr(0, dash);
    // A lone minor is a range of one: "64-111" gives 64 to 111, and "0" gives 0 to 0. "5-" leaves
    // last empty and is skipped.
    std::string_view last = dash == std::string_view::npos ? first : minors.substr(dash + 1);
    if (!ParseWhole(major, &range.major) || !ParseWhole(first, &range.firstMinor) ||
        !ParseWhole(last, &range.lastMinor) || range.lastMinor < range.firstMinor) {
        return;
    }
    ranges->push_back(range);
}

} // namespace

void ParseTtyDrivers(std::string_view text, std::vector<DeviceRange> *ranges) {
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = text.size();
        }
        ParseLine(text.substr(lineStart, lineEnd - lineStart), ranges);
        lineStart = lineEnd + 1;
    }
}

bool InDeviceRanges(const std::vector<DeviceRange> &ranges, dev_t device) {
    uint64_t deviceMajor = major(device);
    uint64_t deviceMinor = minor(device);
    for (const DeviceRange &range : ranges) {
        // Both ends belong to the range, so with 64 to 111 the minors 64 and 111 match and 112
        // does not.
        if (range.major == deviceMajor && range.firstMinor <= deviceMinor &&
            deviceMinor <= range.lastMinor) {
            return true;
        }
    }
    return false;
}

} // namespace linuxkernel
