/*
 * Turns a text table into a map from inode to receive-queue bytes. The header line is searched
 * once per call for the two column positions, and each row is then indexed by them, so the column
 * order may vary. The map is added to, not cleared, which lets a table arrive in several pieces as
 * long as each starts with the header.
 */
#include "kernel/linux/proc/rmem_table.h"

#include "kernel/linux/proc/table_rows.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace linuxkernel {
namespace {

// The field at that index (counted from 0) of a line of blank-separated fields.
std::string_view FieldAt(std::string_view line, size_t index) {
    size_t at = 0;
    for (size_t field = 0;; field++) {
        while (at < line.size() && IsBlank(line[at])) {
            at++;
        }
        size_t end = at;
        while (end < line.size() && !IsBlank(line[end])) {
            end++;
        }
        // An empty field means the line ended before index, and the empty view tells the caller
        // so. For "a  bb", index 1 gives "bb" and index 2 gives an empty view.
        if (field == index || end == at) {
            return line.substr(at, end - at);
        }
        at = end;
    }
}

// The index of the header's column of that name, or SIZE_MAX.
size_t ColumnOf(std::string_view header, std::string_view name) {
    for (size_t index = 0;; index++) {
        std::string_view field = FieldAt(header, index);
        if (field.empty()) {
            return SIZE_MAX;
        }
        if (field == name) {
            return index;
        }
    }
}

// The whole field must be digits that fit T: "12x", "-1" and an empty field fail, and so does
// 4294967296 for a uint32_t.
template <typename T> bool ParseDecimal(std::string_view field, T *value) {
    const char *last = field.data() + field.size();
    auto [end, ec] = std::from_chars(field.data(), last, *value, 10);
    return !field.empty() && ec == std::errc{} && end == last;
}

} // namespace

bool ParseRmemTable(std::string_view tableText, std::unordered_map<uint64_t, uint32_t> *byInode) {
    size_t newline = tableText.find('\n');
    std::string_view header = tableText.substr(0, newline);
    size_t rmemColumn = ColumnOf(header, "Rmem");
    size_t inodeColumn = ColumnOf(header, "Inode");
    if (rmemColumn == SIZE_MAX || inodeColumn == SIZE_MAX) {
        return IsBlankLine(tableText); // nothing at all is an empty table
    }
    // Without a newline the header was the whole text, so no rows are left.
    tableText.remove_prefix(newline == std::string_view::npos ? tableText.size() : newline + 1);
    return ParseTableRows(tableText, [&](std::string_view row) {
        uint32_t rmem = 0;
        uint64_t inode = 0;
        if (!ParseDecimal(FieldAt(row, rmemColumn), &rmem) ||
            !ParseDecimal(FieldAt(row, inodeColumn), &inode)) {
            return false;
        }
        // Inode 0 would make unrelated rows share one key. For other inodes a later row replaces
        // an earlier one.
        if (inode != 0) {
            (*byInode)[inode] = rmem;
        }
        return true;
    });
}

} // namespace linuxkernel
