/*
 * Converts between the decimal names of /proc entries and 32-bit numbers, without locale or
 * allocation.
 */
#include "kernel/linux/proc/dir_entries.h"

namespace linuxkernel {

bool ParseEntryNumber(const char *name, uint32_t *value) {
    // This also turns away the empty name, whose first character is the NUL.
    if (name[0] < '0' || name[0] > '9') {
        return false;
    }
    uint64_t number = 0;
    for (const char *at = name; *at != '\0'; at++) {
        if (*at < '0' || *at > '9') {
            return false;
        }
        number = number * 10 + static_cast<uint64_t>(*at - '0');
        // Checking after each digit keeps number within 32 bits before the next multiplication, so
        // the 64-bit value cannot wrap however long the name is.
        if (number > UINT32_MAX) {
            return false;
        }
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

size_t FormatNumber(uint32_t value, char *buffer) {
    // Two digits a step from the right: a listing names every descriptor
    // two or three times, and at the cap this was a tenth of the plain
    // report's instructions.
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324"
                                     "25262728293031323334353637383940414243444546474849"
                                     "50515253545556575859606162636465666768697071727374"
                                     "75767778798081828384858687888990919293949596979899";
    // Ten digits hold the largest value, 4294967295; the NUL is added only in the caller's buffer.
    char reversed[10];
    char *end = reversed + sizeof reversed;
    char *first = end;
    // For 12345 this writes 45, then 23, and leaves 1 for the single-digit branch below. A
    // remainder of 10 to 99 takes one more pair instead, so no leading zero appears.
    while (value >= 100) {
        uint32_t pair = value % 100 * 2;
        value /= 100;
        *--first = kPairs[pair + 1];
        *--first = kPairs[pair];
    }
    if (value >= 10) {
        *--first = kPairs[value * 2 + 1];
        *--first = kPairs[value * 2];
    } else {
        *--first = static_cast<char>('0' + value);
    }
    auto length = static_cast<size_t>(end - first);
    for (size_t i = 0; i < length; i++) {
        buffer[i] = first[i];
    }
    buffer[length] = '\0';
    return length;
}

} // namespace linuxkernel
