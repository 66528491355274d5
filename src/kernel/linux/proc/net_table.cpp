#include "kernel/linux/proc/net_table.h"

#include "kernel/linux/proc/table_rows.h"

#include <charconv>

namespace linuxkernel {
namespace {

// Splits the next whitespace-separated field off the front of rest.
std::string_view NextField(std::string_view *rest) {
    size_t begin = 0;
    while (begin < rest->size() && IsBlank((*rest)[begin])) {
        ++begin;
    }
    size_t end = begin;
    while (end < rest->size() && !IsBlank((*rest)[end])) {
        ++end;
    }
    std::string_view field = rest->substr(begin, end - begin);
    rest->remove_prefix(end);
    return field;
}

// The whole field must be the number: a trailing character means the row is not what we expect.
template <typename T> bool ParseNumber(std::string_view field, int base, T *value) {
    if (field.empty()) {
        return false;
    }
    const char *last = field.data() + field.size();
    auto [end, ec] = std::from_chars(field.data(), last, *value, base);
    return ec == std::errc{} && end == last;
}

bool ParseQueues(std::string_view field, NetQueue *queue) {
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    return ParseNumber(field.substr(0, colon), 16, &queue->txQueue) &&
           ParseNumber(field.substr(colon + 1), 16, &queue->rxQueue);
}

bool HasColon(std::string_view field) {
    return field.find(':') != std::string_view::npos;
}

// Row: "sl: local rem st tx:rx tr:when retrnsmt uid timeout inode ...".
bool ParseRow(std::string_view row, uint64_t *inode, NetQueue *queue) {
    std::string_view slot = NextField(&row);
    uint32_t slotNumber = 0;
    if (slot.size() < 2 || slot.back() != ':' ||
        !ParseNumber(slot.substr(0, slot.size() - 1), 10, &slotNumber)) {
        return false;
    }
    if (!HasColon(NextField(&row)) || !HasColon(NextField(&row))) {
        return false;
    }
    if (!ParseNumber(NextField(&row), 16, &queue->state) || !ParseQueues(NextField(&row), queue)) {
        return false;
    }
    if (!HasColon(NextField(&row))) {
        return false;
    }
    for (int skipped = 0; skipped < 3; ++skipped) { // retrnsmt, uid, timeout
        if (NextField(&row).empty()) {
            return false;
        }
    }
    return ParseNumber(NextField(&row), 10, inode);
}

} // namespace

bool ParseNetTable(std::string_view tableText, std::unordered_map<uint64_t, NetQueue> *byInode) {
    size_t newline = tableText.find('\n');
    if (newline == std::string_view::npos) {
        return true; // header only, or nothing at all
    }
    tableText.remove_prefix(newline + 1);
    // One rehash up front instead of many while inserting a large table. Kernel rows are
    // at least this long; a shorter guess only costs a rehash.
    constexpr size_t kShortestRow = 128;
    byInode->reserve(byInode->size() + tableText.size() / kShortestRow + 1);

    return ParseTableRows(tableText, [byInode](std::string_view row) {
        uint64_t inode = 0;
        NetQueue queue{};
        if (!ParseRow(row, &inode, &queue)) {
            return false;
        }
        if (inode != 0) { // time-wait and orphaned sockets: no descriptor can refer to them
            (*byInode)[inode] = queue;
        }
        return true;
    });
}

} // namespace linuxkernel
