#include "kernel/linux/proc/dir_entries.h"

namespace linuxkernel {

bool ParseEntryNumber(const char *name, uint32_t *value) {
    if (name[0] < '0' || name[0] > '9') {
        return false;
    }
    uint64_t number = 0;
    for (const char *at = name; *at != '\0'; at++) {
        if (*at < '0' || *at > '9') {
            return false;
        }
        number = number * 10 + static_cast<uint64_t>(*at - '0');
        if (number > UINT32_MAX) {
            return false;
        }
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

size_t FormatNumber(uint32_t value, char *buffer) {
    char reversed[10];
    size_t length = 0;
    do {
        reversed[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < length; i++) {
        buffer[i] = reversed[length - 1 - i];
    }
    buffer[length] = '\0';
    return length;
}

} // namespace linuxkernel
