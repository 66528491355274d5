/*
 * Reads a file's start or its whole text, and finds and converts fields in such text. ReadHeadAt
 * fills a fixed buffer with a single read, whereas ReadAllAt repeats reads into a growing string
 * until the end of the file. FindField returns a view into the text it was given, so that text
 * must outlive the value and stay unmodified while ParseNumber or another user reads it.
 */
#include "kernel/linux/proc_text.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace linuxkernel {

ssize_t ReadHeadAt(int dirFd, const char *path, char *buffer, size_t size) {
    int fd = openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    ssize_t got = read(fd, buffer, size);
    int saved = errno;
    close(fd);
    errno = saved;
    return got;
}

// Returns 0 or an errno value. If the open fails, text keeps its old content.
int ReadAllAt(int dirFd, const char *path, std::string *text) {
    int fd = openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    size_t used = 0;
    // The string's size serves as the room for read, so old content is overwritten and a larger
    // string is used as it is.
    if (text->size() < 4096) {
        text->resize(4096);
    }
    int err = 0;
    for (;;) {
        // Keeps the room above 0, so that a read of 0 bytes can only mean the end of the file.
        if (used == text->size()) {
            text->resize(text->size() * 2);
        }
        ssize_t got = read(fd, text->data() + used, text->size() - used);
        if (got < 0) {
            err = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        used += static_cast<size_t>(got);
    }
    close(fd);
    // Cuts the spare room off: 1200 bytes read into 4096 leave a string of 1200. After a failed
    // read the text is empty, not partial.
    text->resize(err == 0 ? used : 0);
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
        if (line.starts_with(key)) {
            line.remove_prefix(key.size());
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                line.remove_prefix(1);
            }
            *value = line;
            // The first matching line wins. The value may be empty, and it is left untouched when
            // no line matches.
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
        // Ends the number at a digit the base lacks: "178" in base 8 stops at the 8 and gives 15.
        if (digit >= base) {
            break;
        }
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
