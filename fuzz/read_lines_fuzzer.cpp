// Reading a /proc table in pieces of whole lines, on files of arbitrary
// lines (some longer than a piece): the pieces put back together are the
// file, each ends at a line's end but the last, each repeats the header when
// asked, the buffer grows only for a long line, and the file is closed.
#include "fuzz_check.h"
#include "kernel/linux/proc/proc_text.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

std::string MakeFile(FuzzedDataProvider &in) {
    std::string text = in.ConsumeRandomLengthString(300);
    while (in.remaining_bytes() > 0 && text.size() < 400000) {
        // Mostly short lines, now and then one longer than a 64 KiB piece.
        size_t length = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(0, 200)
                                         : in.ConsumeIntegralInRange<size_t>(0, 140000);
        size_t repeat = in.ConsumeIntegralInRange<size_t>(1, 3000);
        char fill = static_cast<char>('a' + in.ConsumeIntegralInRange<int>(0, 25));
        bool lastWithoutNewline = in.remaining_bytes() == 0 && in.ConsumeBool();
        for (size_t i = 0; i < repeat && text.size() < 400000; i++) {
            text.append(length, fill);
            text += '\n';
        }
        if (lastWithoutNewline) {
            text.pop_back();
        }
    }
    return text;
}

// The longest line with its newline, counted in the file as written: the
// first text and a line behind it make one line when the text has no newline.
size_t LongestLine(const std::string &text) {
    size_t longest = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find('\n', at), text.size());
        longest = std::max(longest, end + 1 - at);
        at = end + 1;
    }
    return longest;
}

int LowestFreeDescriptor() {
    int fd = dup(2);
    close(fd);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    bool repeatHeader = in.ConsumeBool();
    std::string text = MakeFile(in);
    size_t longestLine = LongestLine(text);

    int file = memfd_create("table", MFD_CLOEXEC);
    FUZZ_REQUIRE(file >= 0);
    FUZZ_REQUIRE(write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    std::string path = "/proc/self/fd/" + std::to_string(file);

    int freeBefore = LowestFreeDescriptor();
    std::string buffer;
    std::vector<std::string> pieces;
    int err = linuxkernel::ReadLinesAt(AT_FDCWD, path.c_str(), repeatHeader, &buffer,
                                       [&](std::string_view piece) { pieces.emplace_back(piece); });
    FUZZ_REQUIRE(LowestFreeDescriptor() == freeBefore);
    close(file);
    FUZZ_REQUIRE(err == 0);

    size_t newline = text.find('\n');
    std::string header =
        repeatHeader && newline != std::string::npos ? text.substr(0, newline + 1) : std::string();
    std::string joined = pieces.empty() ? std::string() : header;
    for (size_t i = 0; i < pieces.size(); i++) {
        const std::string &piece = pieces[i];
        FUZZ_REQUIRE(piece.starts_with(header));
        FUZZ_REQUIRE(piece.size() > header.size());
        FUZZ_REQUIRE(i + 1 == pieces.size() || piece.back() == '\n');
        joined += piece.substr(header.size());
    }
    if (pieces.empty()) {
        FUZZ_REQUIRE(text == header);
    } else {
        FUZZ_REQUIRE(joined == text);
    }
    size_t bound = std::max<size_t>(65536, 2 * (header.size() + longestLine));
    if (buffer.size() > bound) {
        fprintf(stderr, "buffer %zu bytes for a file of %zu, header %zu, longest line %zu\n",
                buffer.size(), text.size(), header.size(), longestLine);
    }
    FUZZ_REQUIRE(buffer.size() <= bound);
    return 0;
}
