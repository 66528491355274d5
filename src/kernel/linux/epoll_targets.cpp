/*
 * Reads the watched descriptor numbers out of an epoll instance's fdinfo text. The text is
 * consumed line by line, untagged lines are passed over, and a tagged line that does not parse
 * costs only its own entry and turns the result false.
 */
#include "kernel/linux/epoll_targets.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace linuxkernel {
namespace {

constexpr std::string_view kTargetTag = "tfd:";

// The kernel writes "tfd: %8d events: ..."; only the descriptor number matters here.
bool ParseTargetLine(std::string_view afterTag, uint32_t *target) {
    // std::from_chars skips no white space, so the padding goes first.
    size_t begin = afterTag.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return false;
    }
    const char *first = afterTag.data() + begin;
    const char *last = afterTag.data() + afterTag.size();
    uint32_t value = 0;
    // An unsigned target takes no minus sign, so "-1" fails here, as does a number past 32 bits.
    auto [end, ec] = std::from_chars(first, last, value, 10);
    if (ec != std::errc{} || end == first) {
        return false;
    }
    // Refuses "12x" instead of reading it as 12.
    if (end != last && *end != ' ' && *end != '\t') {
        return false;
    }
    // Descriptors are ints: anything larger is not a descriptor number.
    if (value > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
        return false;
    }
    *target = value;
    return true;
}

} // namespace

bool ParseEpollTargets(std::string_view fdinfoText, std::vector<uint32_t> *targets) {
    bool wellFormed = true;
    while (!fdinfoText.empty()) {
        size_t newline = fdinfoText.find('\n');
        std::string_view line = fdinfoText.substr(0, newline);
        // Without a final newline, npos + 1 would wrap to 0 and the loop would never end.
        fdinfoText.remove_prefix(newline == std::string_view::npos ? fdinfoText.size()
                                                                   : newline + 1);
        if (!line.starts_with(kTargetTag)) {
            continue;
        }
        uint32_t target = 0;
        if (ParseTargetLine(line.substr(kTargetTag.size()), &target)) {
            targets->push_back(target);
        } else {
            wellFormed = false;
        }
    }
    return wellFormed;
}

} // namespace linuxkernel
