#include "report/table_cells.h"

#include "report/json_text.h"

#include <cstring>

namespace {

// Right-aligns the count bytes at text in eight characters at at.
char *AppendPadded(char *at, const char *text, size_t count) {
    for (size_t pad = count; pad < 8; pad++) {
        *at++ = ' ';
    }
    memcpy(at, text, count);
    return at + count;
}

} // namespace

char *AppendNameCell(char *at, uint32_t name) {
    // The digits from the right, behind the 0x that '#' gives a non-zero value.
    char text[10];
    char *first = text + sizeof text;
    uint32_t rest = name;
    do {
        *--first = "0123456789abcdef"[rest & 15];
        rest >>= 4;
    } while (rest != 0);
    if (name != 0) {
        *--first = 'x';
        *--first = '0';
    }
    at = AppendPadded(at, first, static_cast<size_t>(text + sizeof text - first));
    *at++ = ' ';
    return at;
}

char *AppendCountCell(char *at, int count) {
    char text[kTableCellMax];
    auto length = static_cast<size_t>(AppendSigned(text, count) - text);
    at = AppendPadded(at, text, length);
    *at++ = ' ';
    return at;
}

char *AppendCounter(char *at, uint32_t value) {
    char text[kTableCellMax];
    auto length = static_cast<size_t>(AppendDecimal(text, value) - text);
    return AppendPadded(at, text, length);
}
