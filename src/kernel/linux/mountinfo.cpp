/*
 * Walks the mountinfo text line by line and collects the device numbers of mqueue mounts. Each
 * line is a view that shrinks as fields are taken from its front, so the order of the calls
 * decides which field is read. Devices are appended as found, so two mounts of one device give two
 * entries.
 */
#include "kernel/linux/mountinfo.h"

#include "kernel/linux/proc_text.h"

#include <sys/sysmacros.h>

namespace linuxkernel {
namespace {

// The next blank-separated field of line, consumed.
std::string_view NextField(std::string_view *line) {
    size_t start = line->find_first_not_of(' ');
    if (start == std::string_view::npos) {
        *line = {};
        return {};
    }
    size_t end = line->find(' ', start);
    if (end == std::string_view::npos) {
        end = line->size();
    }
    std::string_view field = line->substr(start, end - start);
    line->remove_prefix(end);
    return field;
}

void ParseLine(std::string_view line, std::vector<dev_t> *devices) {
    NextField(&line); // mount ID
    NextField(&line); // parent ID
    std::string_view device = NextField(&line);
    // Optional fields end with a lone "-"; the file system type follows it.
    size_t separator = line.find(" - ");
    if (separator == std::string_view::npos) {
        return;
    }
    // Skips the three characters of " - ", so the next field is the file system type.
    line.remove_prefix(separator + 3);
    if (NextField(&line) != "mqueue") {
        return;
    }
    // For "0:19" the colon is at 1, giving major 0 and minor 19.
    size_t colon = device.find(':');
    uint64_t major = 0;
    uint64_t minor = 0;
    if (colon == std::string_view::npos || !ParseNumber(device.substr(0, colon), 10, &major) ||
        !ParseNumber(device.substr(colon + 1), 10, &minor)) {
        return;
    }
    devices->push_back(makedev(major, minor));
}

} // namespace

void ParseMqueueDevices(std::string_view mountinfoText, std::vector<dev_t> *devices) {
    size_t lineStart = 0;
    while (lineStart < mountinfoText.size()) {
        size_t lineEnd = mountinfoText.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            // A last line without a newline ends at the text's end; lineEnd + 1 then lies past the
            // size and stops the loop.
            lineEnd = mountinfoText.size();
        }
        ParseLine(mountinfoText.substr(lineStart, lineEnd - lineStart), devices);
        lineStart = lineEnd + 1;
    }
}

} // namespace linuxkernel
