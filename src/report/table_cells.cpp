#include "report/table_cells.h"

#include "report/json_text.h"

#include <cstring>

namespace {

// Writes the digits of value right-aligned in eight blanks at at, when they
// fit; returns the end, or nullptr (nothing written) when they do not.
char *AppendInEight(char *at, uint32_t value) {
    if (value >= 100000000) {
        return nullptr;
    }
    memset(at, ' ', 8);
    char *digit = at + 8;
    do {
        *--digit = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return at + 8;
}

// Right-aligns the count bytes at text in eight characters at at.
char *AppendPadded(char *at, const char *text, size_t count) {
    for (size_t pad = count; pad < 8; pad++) {
        *at++ = ' ';
    }
    memcpy(at, text, count);
    return at + count;
}

// The hexadecimal digits of name ending at end, behind the 0x that '#'
// gives a non-zero value; returns their start.
char *PrefixedHexBefore(char *end, uint32_t name) {
    uint32_t rest = name;
    do {
        *--end = "0123456789abcdef"[rest & 15];
        rest >>= 4;
    } while (rest != 0);
    if (name != 0) {
        *--end = 'x';
        *--end = '0';
    }
    return end;
}

} // namespace

char *AppendNameCell(char *at, uint32_t name) {
    // Up to six digits and the prefix fit the eight characters.
    if (name < 0x1000000) {
        memset(at, ' ', 8);
        PrefixedHexBefore(at + 8, name);
        at[8] = ' ';
        return at + 9;
    }
    char text[10];
    char *first = PrefixedHexBefore(text + sizeof text, name);
    at = AppendPadded(at, first, static_cast<size_t>(text + sizeof text - first));
    *at++ = ' ';
    return at;
}

char *AppendCountCell(char *at, int count) {
    char *end = count >= 0 ? AppendInEight(at, static_cast<uint32_t>(count)) : nullptr;
    if (end == nullptr) {
        char text[kTableCellMax];
        auto length = static_cast<size_t>(AppendSigned(text, count) - text);
        end = AppendPadded(at, text, length);
    }
    *end++ = ' ';
    return end;
}

char *AppendCounter(char *at, uint32_t value) {
    char *end = AppendInEight(at, value);
    if (end == nullptr) {
        char text[kTableCellMax];
        auto length = static_cast<size_t>(AppendDecimal(text, value) - text);
        end = AppendPadded(at, text, length);
    }
    return end;
}
