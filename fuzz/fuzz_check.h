// What the fuzz targets share: a failed expectation ends the run the way a
// crash does, so that libFuzzer keeps the input; the report's streams are
// caught in memory for one call; and what any /proc/net table parser keeps.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_REQUIRE(condition)                                                                    \
    ((condition) ? static_cast<void>(0) : FuzzFailed(__FILE__, __LINE__, #condition))

[[noreturn]] inline void FuzzFailed(const char *file, int line, const char *condition) {
    fprintf(stderr, "%s:%d: expectation failed: %s\n", file, line, condition);
    abort();
}

struct CapturedStreams {
    std::string out;
    std::string err;
};

// Points stdout and stderr at memory streams while body runs. Descriptor 2 is
// left alone, so a sanitizer report still reaches the terminal.
template <typename Body> CapturedStreams CaptureStreams(Body &&body) {
    char *outText = nullptr;
    char *errText = nullptr;
    size_t outLength = 0;
    size_t errLength = 0;
    FILE *outStream = open_memstream(&outText, &outLength);
    FILE *errStream = open_memstream(&errText, &errLength);
    FUZZ_REQUIRE(outStream != nullptr && errStream != nullptr);
    FILE *savedOut = stdout;
    FILE *savedErr = stderr;
    stdout = outStream;
    stderr = errStream;
    body();
    stdout = savedOut;
    stderr = savedErr;
    fclose(outStream);
    fclose(errStream);
    CapturedStreams captured{std::string(outText, outLength), std::string(errText, errLength)};
    free(outText);
    free(errText);
    return captured;
}

// A result code for a scripted call: success most of the time, else one of
// the codes a kernel gives, now and then any value at all.
template <typename Provider> int PickResult(Provider &in) {
    static const int kCodes[] = {1, 4, 5, 6, 15, 16, 17, 18};
    unsigned choice = in.template ConsumeIntegral<unsigned char>();
    if (choice < 192) {
        return 0;
    }
    if (choice < 250) {
        return kCodes[choice % (sizeof kCodes / sizeof kCodes[0])];
    }
    return in.template ConsumeIntegral<int>();
}

// What a parser of a /proc/net table kept from its text: no entry for inode 0,
// which no descriptor can refer to, nor more entries than rows.
template <typename ByInode>
void RequireTableEntries(std::string_view text, const ByInode &byInode) {
    FUZZ_REQUIRE(byInode.count(0) == 0);
    auto rows = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    FUZZ_REQUIRE(byInode.size() <= rows);
}
