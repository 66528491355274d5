#include "kernel/linux/kinds/epoll_targets.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace linuxkernel {
namespace {

constexpr std::string_view kTargetTag = "tfd:";
constexpr std::string_view kInodeTag = "ino:";
constexpr std::string_view kDeviceTag = "sdev:";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The hexadecimal field tag of the rest of a tfd line; *value stays 0 when
// the line has none (kernels before 3.8 wrote only the number and the
// events).
bool ParseHexField(std::string_view rest, std::string_view tag, uint64_t *value) {
    for (size_t at = rest.find(tag); at != std::string_view::npos; at = rest.find(tag, at + 1)) {
        if (at != 0 && !IsBlank(rest[at - 1])) {
            continue; // part of another word
        }
        const char *first = rest.data() + at + tag.size();
        const char *last = rest.data() + rest.size();
        auto [end, ec] = std::from_chars(first, last, *value, 16);
        return ec == std::errc{} && end != first && (end == last || IsBlank(*end));
    }
    return true;
}

// The kernel writes "tfd: %8d events: %8x data: %16llx  pos:%lli ino:%lx sdev:%x".
bool ParseTargetLine(std::string_view afterTag, uint32_t *target, FileId *file) {
    size_t begin = afterTag.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return false;
    }
    const char *first = afterTag.data() + begin;
    const char *last = afterTag.data() + afterTag.size();
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value, 10);
    if (ec != std::errc{} || end == first) {
        return false;
    }
    if (end != last && !IsBlank(*end)) {
        return false;
    }
    // Descriptors are ints: anything larger is not a descriptor number.
    if (value > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
        return false;
    }
    std::string_view rest = afterTag.substr(static_cast<size_t>(end - afterTag.data()));
    uint64_t inode = 0;
    uint64_t device = 0;
    if (!ParseHexField(rest, kInodeTag, &inode) || !ParseHexField(rest, kDeviceTag, &device)) {
        return false;
    }
    *file = FileId{DeviceFromKernel(device), inode};
    *target = value;
    return true;
}

} // namespace

bool ParseEpollTargets(std::string_view fdinfoText, std::vector<uint32_t> *targets,
                       std::vector<FileId> *files) {
    bool wellFormed = true;
    while (!fdinfoText.empty()) {
        size_t newline = fdinfoText.find('\n');
        std::string_view line = fdinfoText.substr(0, newline);
        fdinfoText.remove_prefix(newline == std::string_view::npos ? fdinfoText.size()
                                                                   : newline + 1);
        if (!line.starts_with(kTargetTag)) {
            continue;
        }
        uint32_t target = 0;
        FileId file{};
        if (ParseTargetLine(line.substr(kTargetTag.size()), &target, &file)) {
            targets->push_back(target);
            files->push_back(file);
        } else {
            wellFormed = false;
        }
    }
    return wellFormed;
}

} // namespace linuxkernel
