// The tool's allocator: malloc behind operator new, with a small block held
// back so that running out of memory can always be thrown. libstdc++ takes
// the memory of every exception from malloc, falling back on a pool it
// allocates at start-up; under an address-space limit that pool may be
// empty, and a std::bad_alloc with nowhere to live ends the process in
// std::terminate. The block is given back just before the throw, and taken
// again once the exception has released it.
#include "support/program_name.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

// Far more than an exception object with libstdc++'s header needs.
constexpr size_t kReserveBytes = 4096;

void *gReserve = nullptr;

// Taken before main: a tool that cannot hold the reserve cannot report a
// shortage either, so it stops at once with the message, before any output.
__attribute__((constructor)) void TakeReserve(int argc, char **argv, char **) {
    gReserve = malloc(kReserveBytes);
    if (gReserve != nullptr) {
        return;
    }
    const char *name = argc > 0 && argv[0] != nullptr ? argv[0] : gProgramName;
    const char *lastSlash = strrchr(name, '/');
    name = lastSlash != nullptr ? lastSlash + 1 : name;
    dprintf(STDERR_FILENO, "%s: Out of memory.\n", name);
    _exit(1);
}

// Given back at exit, so that a leak check sees every block freed.
__attribute__((destructor)) void GiveBackReserve() {
    free(gReserve);
    gReserve = nullptr;
}

void *Allocate(size_t size) noexcept {
    if (gReserve == nullptr) {
        gReserve = malloc(kReserveBytes);
    }
    void *block = malloc(size == 0 ? 1 : size);
    // Without the reserve no throw could be made: the allocation counts as
    // failed while the block can be given back.
    if (block != nullptr && gReserve == nullptr) {
        free(block);
        block = nullptr;
    }
    return block;
}

[[noreturn]] void ThrowShortage() {
    free(gReserve);
    gReserve = nullptr;
    throw std::bad_alloc();
}

} // namespace

void *operator new(size_t size) {
    void *block = Allocate(size);
    if (block == nullptr) {
        ThrowShortage();
    }
    return block;
}

void *operator new[](size_t size) {
    return operator new(size);
}

void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return Allocate(size);
}

void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return Allocate(size);
}

void operator delete(void *block) noexcept {
    free(block);
}

void operator delete(void *block, size_t) noexcept {
    free(block);
}

void operator delete[](void *block) noexcept {
    free(block);
}

void operator delete[](void *block, size_t) noexcept {
    free(block);
}

void operator delete(void *block, const std::nothrow_t &) noexcept {
    free(block);
}

void operator delete[](void *block, const std::nothrow_t &) noexcept {
    free(block);
}
