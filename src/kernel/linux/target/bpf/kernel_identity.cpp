// Comparing the running kernel's notes with the ones recorded at build time.
// Part of both builds of the pass (with libbpf and without), so that its
// tests run in either.
#include "kernel/linux/target/bpf/kernel_identity.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace linuxkernel {

bool IsKernelBuiltFor(const unsigned char *built, size_t size, const char *notesPath) {
    if (size == 0) {
        return false;
    }
    int fd = open(notesPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // One byte more than recorded, to tell a longer file from an equal one.
    unsigned char running[4096];
    bool same = size < sizeof running;
    size_t have = 0;
    while (same && have <= size) {
        ssize_t got = read(fd, running + have, sizeof running - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            same = false;
        } else if (got == 0) {
            break;
        } else {
            have += static_cast<size_t>(got);
        }
    }
    close(fd);
    return same && have == size && memcmp(running, built, size) == 0;
}

} // namespace linuxkernel
