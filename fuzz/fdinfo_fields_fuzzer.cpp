// The "key: value" fields of fdinfo text and the numbers in them, on
// arbitrary bytes: the value is the rest of the first line that starts with
// the key, blanks skipped; a number is the longest run of digits of its base
// at the start, refused when it has none or does not fit 64 bits.
#include "fuzz_check.h"
#include "kernel/linux/proc/proc_text.h"

#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <string_view>

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 99;
}

void CheckNumber(std::string_view text, unsigned base) {
    unsigned __int128 value = 0;
    size_t digits = 0;
    bool overflow = false;
    for (char c : text) {
        int digit = DigitValue(c);
        if (digit >= static_cast<int>(base)) {
            break;
        }
        value = value * base + static_cast<unsigned>(digit);
        overflow = overflow || value > UINT64_MAX;
        digits++;
    }
    uint64_t number = 0x5eed;
    bool parsed = linuxkernel::ParseNumber(text, base, &number);
    FUZZ_REQUIRE(parsed == (digits != 0 && !overflow));
    FUZZ_REQUIRE(parsed ? number == static_cast<uint64_t>(value) : number == 0x5eed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    static const unsigned kBases[] = {8, 10, 16};
    unsigned base = kBases[in.ConsumeIntegralInRange<int>(0, 2)];
    std::string key = in.ConsumeRandomLengthString(12);
    std::string text = in.ConsumeRemainingBytesAsString();

    std::string_view wantValue;
    bool wantFound = false;
    for (size_t at = 0; at < text.size() && !wantFound;) {
        size_t end = text.find('\n', at);
        std::string_view line = std::string_view(text).substr(at, end - at);
        if (line.starts_with(key)) {
            wantValue = line.substr(key.size());
            wantValue.remove_prefix(std::min(wantValue.find_first_not_of(" \t"), wantValue.size()));
            wantFound = true;
        }
        at = end == std::string::npos ? text.size() : end + 1;
    }
    std::string_view value;
    bool found = linuxkernel::FindField(text, key, &value);
    FUZZ_REQUIRE(found == wantFound);
    if (found) {
        FUZZ_REQUIRE(value == wantValue);
        FUZZ_REQUIRE(value.data() >= text.data() &&
                     value.data() + value.size() <= text.data() + text.size());
        CheckNumber(value, base);
    }
    CheckNumber(text, base);
    return 0;
}
