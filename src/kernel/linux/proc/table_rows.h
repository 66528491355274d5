// The rows of a /proc/net table, what its parsers share: the lines after the
// heading, blank ones passed over.
#pragma once

#include <cstddef>
#include <string_view>

namespace linuxkernel {

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

inline bool IsBlankLine(std::string_view line) {
    for (char c : line) {
        if (!IsBlank(c)) {
            return false;
        }
    }
    return true;
}

// Calls parseRow(row) for each line of rows (the text after the heading)
// that is not blank. False when a call returned false, the rows after it
// parsed all the same: one row the parser does not know spoils none other.
template <typename ParseRow> bool ParseTableRows(std::string_view rows, ParseRow &&parseRow) {
    bool wellFormed = true;
    while (!rows.empty()) {
        size_t newline = rows.find('\n');
        std::string_view row = rows.substr(0, newline);
        rows.remove_prefix(newline == std::string_view::npos ? rows.size() : newline + 1);
        if (!IsBlankLine(row) && !parseRow(row)) {
            wellFormed = false;
        }
    }
    return wellFormed;
}

} // namespace linuxkernel
