/*
 * Reads text through directory-relative paths and picks values out of it. ReadHeadAt makes one
 * read into the caller's memory, while ReadLinesAt loops, handing consume whole lines and carrying
 * the unfinished one into the next read. FindField and ParseNumber do no reading: the first cuts a
 * view out of text, and the second can turn that view into an integer.
 */
#include "kernel/linux/proc/proc_text.h"

#include "kernel/linux/netlink/descriptor_shortage.h"
#include "kernel/linux/proc/owned_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace linuxkernel {

ssize_t ReadHeadAt(int dirFd, const char *path, char *buffer, size_t size) {
    int fd = UnlessOutOfDescriptors(openat(dirFd, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) {
        return -1;
    }
    ssize_t got = read(fd, buffer, size);
    // close may overwrite errno, so the value read left is kept for a caller that sees -1.
    int saved = errno;
    close(fd);
    errno = saved;
    return got;
}

int ReadLinesAt(int dirFd, const char *path, bool repeatHeader, std::string *buffer,
                const std::function<void(std::string_view)> &consume) {
    // Owned: growing the buffer or consuming a piece may run out of memory.
    OwnedFd file(UnlessOutOfDescriptors(openat(dirFd, path, O_RDONLY | O_CLOEXEC)));
    if (file.get() < 0) {
        return errno;
    }
    int fd = file.get();
    constexpr size_t kPiece = 65536;
    // The buffer is never shrunk, so a caller that passes the same one again reuses its memory.
    if (buffer->size() < kPiece) {
        buffer->resize(kPiece);
    }
    size_t headerEnd = 0; // the part kept at the start of every piece
    bool headerSeen = !repeatHeader;
    size_t used = 0;
    int err = 0;
    for (;;) {
        // A full buffer here holds no complete row to hand over. Without growth, read would be
        // asked for 0 bytes, return 0 and pass for the end of the file.
        if (used == buffer->size()) {
            buffer->resize(buffer->size() * 2);
        }
        ssize_t got = read(fd, buffer->data() + used, buffer->size() - used);
        if (got < 0) {
            // Pieces already consumed stay consumed; the unfinished rest is dropped.
            err = errno;
            break;
        }
        if (got == 0) {
            // A file that holds only its header line ends with used equal to headerEnd, and
            // consume is not called.
            if (used > headerEnd) {
                consume(std::string_view(buffer->data(), used)); // a last line without '\n'
            }
            break;
        }
        size_t searchFrom = used;
        used += static_cast<size_t>(got);
        std::string_view text(buffer->data(), used);
        if (!headerSeen) {
            size_t newline = text.find('\n');
            if (newline == std::string_view::npos) {
                continue;
            }
            headerSeen = true;
            headerEnd = newline + 1;
            searchFrom = headerEnd;
        }
        size_t lastNewline = text.rfind('\n');
        if (lastNewline == std::string_view::npos || lastNewline + 1 <= headerEnd ||
            lastNewline < searchFrom) {
            continue;
        }
        // The view points into buffer, which the next steps overwrite, so consume must not keep
        // it. With a 10-byte header, used 30 and the last newline at 24, 25 bytes are consumed,
        // the 5 left move to offset 10 and used becomes 15.
        consume(text.substr(0, lastNewline + 1));
        size_t tail = used - (lastNewline + 1);
        memmove(buffer->data() + headerEnd, buffer->data() + lastNewline + 1, tail);
        used = headerEnd + tail;
    }
    return err;
}

bool FindField(std::string_view text, std::string_view key, std::string_view *value) {
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = text.size();
        }
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        // This is a plain prefix match, so the key needs its colon to keep longer names out.
        if (line.starts_with(key)) {
            line.remove_prefix(key.size());
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                line.remove_prefix(1);
            }
            *value = line;
            return true;
        }
        lineStart = lineEnd + 1;
    }
    return false;
}

bool ParseNumber(std::string_view value, unsigned base, uint64_t *number) {
    uint64_t result = 0;
    size_t digits = 0;
    for (char c : value) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        if (digit >= base) {
            break;
        }
        // Tested before multiplying, as the product itself would wrap. In base 10, after
        // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while a 6 is refused.
        if (result > (UINT64_MAX - digit) / base) {
            return false;
        }
        result = result * base + digit;
        digits++;
    }
    if (digits == 0) {
        return false;
    }
    *number = result;
    return true;
}

} // namespace linuxkernel
