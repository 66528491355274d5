// proc/: readers of /proc text, directories and tables. May use netlink/,
// kernel/kernel.h and support/ only.
//
// Reading small /proc files and picking fields out of "name: value" text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace linuxkernel {

// Reads up to size bytes of dirFd/path (one read: enough for the first lines
// of an fdinfo file). Returns the length, or -1 with errno; throws
// std::bad_alloc when the tool is out of descriptors.
ssize_t ReadHeadAt(int dirFd, const char *path, char *buffer, size_t size);

// Reads dirFd/path in pieces of whole lines, calling consume(text) for each,
// with buffer as the only memory (it grows only for a line longer than
// itself), so that a table of 100,000 rows costs no more than one of 100.
// With repeatHeader every piece starts with the file's first line, for
// parsers that skip a header line. Returns 0 or an errno value; throws
// std::bad_alloc when the tool is out of descriptors.
int ReadLinesAt(int dirFd, const char *path, bool repeatHeader, std::string *buffer,
                const std::function<void(std::string_view)> &consume);

// The value after "key" (e.g. "flags:") at the start of a line, blanks
// skipped, up to the end of the line; false when no line has the key.
bool FindField(std::string_view text, std::string_view key, std::string_view *value);

// Parses a whole number in the given base (8, 10 or 16) from the start of
// value; false when it has no digit or overflows 64 bits.
bool ParseNumber(std::string_view value, unsigned base, uint64_t *number);

} // namespace linuxkernel
