// The names of /proc and /proc/PID/fd entries on arbitrary bytes: a name is a
// number only when it is all decimal digits within 32 bits, and every number
// written by FormatNumber reads back as itself.
#include "fuzz_check.h"
#include "kernel/linux/proc/dir_entries.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string name(reinterpret_cast<const char *>(data), size);
    name = name.c_str(); // a directory entry's name ends at its NUL
    bool digitsOnly = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
    unsigned __int128 want = 0;
    for (char c : name) {
        if (digitsOnly && want <= UINT32_MAX) {
            want = want * 10 + static_cast<unsigned>(c - '0');
        }
    }
    uint32_t value = 0xdeadu;
    bool parsed = linuxkernel::ParseEntryNumber(name.c_str(), &value);
    FUZZ_REQUIRE(parsed == (digitsOnly && want <= UINT32_MAX));
    FUZZ_REQUIRE(parsed ? value == static_cast<uint32_t>(want) : value == 0xdeadu);

    uint32_t number = 0;
    memcpy(&number, data, size < sizeof number ? size : sizeof number);
    char text[11];
    size_t length = linuxkernel::FormatNumber(number, text);
    FUZZ_REQUIRE(length == strlen(text) && length >= 1 && length <= 10);
    uint32_t back = 0;
    FUZZ_REQUIRE(linuxkernel::ParseEntryNumber(text, &back) && back == number);
    return 0;
}
