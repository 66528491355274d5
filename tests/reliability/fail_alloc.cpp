// Preloaded into portspace: makes malloc and its kin fail at the Kth call
// (PORTSPACE_FAIL_AT=K, counted from 0), or at every call from the Kth on
// (PORTSPACE_FAIL_FROM=K), as the C library fails them: null and ENOMEM.
// PORTSPACE_ALLOC_COUNT=PATH writes the number of calls made at exit, so
// that a test knows every point there is to fail at.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);
}

namespace {

long gCalls = 0;
long gFailAt = -1;
bool gFailFrom = false;
bool gRead = false;

// getenv allocates nothing, so it can be asked from inside malloc.
void ReadSettings() {
    gRead = true;
    if (const char *at = getenv("PORTSPACE_FAIL_AT")) {
        gFailAt = strtol(at, nullptr, 10);
    } else if (const char *from = getenv("PORTSPACE_FAIL_FROM")) {
        gFailAt = strtol(from, nullptr, 10);
        gFailFrom = true;
    }
}

bool FailsNow() {
    if (!gRead) {
        ReadSettings();
    }
    long call = gCalls++;
    if (gFailAt < 0 || (gFailFrom ? call < gFailAt : call != gFailAt)) {
        return false;
    }
    errno = ENOMEM;
    return true;
}

__attribute__((destructor)) void WriteCount() {
    const char *path = getenv("PORTSPACE_ALLOC_COUNT");
    if (path == nullptr) {
        return;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    char text[32];
    int length = snprintf(text, sizeof text, "%ld\n", gCalls);
    if (write(fd, text, static_cast<size_t>(length)) != length) {
        // Nothing to tell it to: the test sees a short or missing count.
    }
    close(fd);
}

} // namespace

extern "C" {

void *malloc(size_t size) {
    return FailsNow() ? nullptr : __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    return FailsNow() ? nullptr : __libc_calloc(count, size);
}

void *realloc(void *block, size_t size) {
    return FailsNow() ? nullptr : __libc_realloc(block, size);
}

void *memalign(size_t alignment, size_t size) {
    return FailsNow() ? nullptr : __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void **block, size_t alignment, size_t size) {
    void *got = memalign(alignment, size);
    if (got == nullptr) {
        return ENOMEM;
    }
    *block = got;
    return 0;
}

void free(void *block) {
    __libc_free(block);
}

} // extern "C"
