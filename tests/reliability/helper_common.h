// What the churn and spawn helpers share: their command line, a fast random
// source, and the start-up that lets a test find them and never leaves them
// behind.
#pragma once

#include <cstdint>

struct HelperOptions {
    const char *name = nullptr;    // command name (PR_SET_NAME)
    long exitAfterMicros = -1;     // end by itself after this long; -1 for never
    long lifetimeMillis = 600000;  // if the death signal misses; far past ctest's 90 s per script
    int count = 64;                // descriptor slots, or children alive at once
    const char *kidName = nullptr; // the command name of spawned children
};

// Parses [--name COMM] [--exit-after-us N] [--lifetime-ms N] [--count N]
// [--kids COMM];
// false (after a usage line) on anything else.
bool ParseHelperOptions(int argc, char *argv[], HelperOptions *options);

// Names the process, dies with its parent, prints its pid on standard output
// and points standard output at /dev/null. Returns 0 or an errno value.
int StartHelper(const HelperOptions &options);

// Microseconds since an arbitrary start.
int64_t NowMicros();

// xorshift: cheap enough to call between every two system calls.
inline uint32_t NextRandom(uint32_t *state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}
