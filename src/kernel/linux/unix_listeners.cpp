/*
 * Picks the listening sockets out of the text of a unix socket table by splitting each row at its
 * spaces and testing one flag bit. ParseUnixListeners walks the rows and counts columns with
 * NextField, which shortens the row as it goes, so the order of its calls decides which column is
 * read.
 */
#include "kernel/linux/unix_listeners.h"

#include "kernel/linux/proc_text.h"

namespace linuxkernel {
namespace {

constexpr uint64_t kAcceptConnections = 0x10000; // __SO_ACCEPTCON

// A run of spaces counts as one separator: "  ab cd" gives "ab" and leaves " cd". A line with
// nothing left gives an empty field.
std::string_view NextField(std::string_view *line) {
    size_t start = line->find_first_not_of(' ');
    if (start == std::string_view::npos) {
        *line = {};
        return {};
    }
    size_t end = line->find(' ', start);
    if (end == std::string_view::npos) {
        end = line->size();
    }
    std::string_view field = line->substr(start, end - start);
    line->remove_prefix(end);
    return field;
}

} // namespace

void ParseUnixListeners(std::string_view tableText, std::vector<uint64_t> *inodes) {
    size_t lineStart = tableText.find('\n'); // past the header
    while (lineStart != std::string_view::npos && lineStart + 1 < tableText.size()) {
        lineStart++;
        size_t lineEnd = tableText.find('\n', lineStart);
        std::string_view line =
            tableText.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                          : lineEnd - lineStart);
        // For a last row without a newline this is npos, which ends the loop after that row is
        // handled.
        lineStart = lineEnd;
        // Num: RefCount Protocol Flags Type St Inode [Path]
        NextField(&line);
        NextField(&line);
        NextField(&line);
        std::string_view flagsField = NextField(&line);
        NextField(&line);
        NextField(&line);
        std::string_view inodeField = NextField(&line);
        uint64_t flags = 0;
        uint64_t inode = 0;
        // Flags are hexadecimal without a prefix: "00010000" parses to 0x10000 and passes the
        // mask.
        if (ParseNumber(flagsField, 16, &flags) && ParseNumber(inodeField, 10, &inode) &&
            (flags & kAcceptConnections) != 0) {
            inodes->push_back(inode);
        }
    }
}

} // namespace linuxkernel
