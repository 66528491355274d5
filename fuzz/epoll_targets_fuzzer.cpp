// An epoll instance's fdinfo text on arbitrary bytes: one target per
// well-formed "tfd:" line and its inode, appended behind what the lists
// already held.
#include "fuzz_check.h"
#include "kernel/linux/kinds/epoll_targets.h"

#include <climits>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    size_t tagLines = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        tagLines += text.substr(at, end - at).starts_with("tfd:") ? 1 : 0;
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    std::vector<uint32_t> targets{0xfeedu};
    std::vector<linuxkernel::FileId> inodes{{0, 0xbeefu}};
    bool wellFormed = linuxkernel::ParseEpollTargets(text, &targets, &inodes);
    FUZZ_REQUIRE(targets.front() == 0xfeedu);
    FUZZ_REQUIRE(inodes.front().inode == 0xbeefu);
    FUZZ_REQUIRE(inodes.size() == targets.size());
    FUZZ_REQUIRE(targets.size() - 1 <= tagLines);
    FUZZ_REQUIRE(!wellFormed || targets.size() - 1 == tagLines);
    for (size_t i = 1; i < targets.size(); i++) {
        FUZZ_REQUIRE(targets[i] <= static_cast<uint32_t>(INT_MAX));
    }
    return 0;
}
