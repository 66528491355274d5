// Walking a /proc directory whose entries that matter are numbers: the
// processes of /proc, the descriptors of /proc/PID/fd.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <unistd.h>

namespace linuxkernel {

// The decimal value of an entry name, or false for anything else ("self",
// ".", leading zeros aside, values beyond 32 bits).
bool ParseEntryNumber(const char *name, uint32_t *value);

// Calls visit(number) for every numbered entry of dirFd, from its start and in
// the order the kernel lists them, until visit returns false. Returns 0 or an
// errno value of getdents64. kBatch is the room of one getdents64 call: the
// default takes some 2,700 entries a call, a table of thousands of processes
// or descriptors in a few calls. /proc makes a dentry for every entry a call
// returns, so a walk that means to stop early asks for few at a time.
template <size_t kBatch = 64 * 1024, typename Visit>
int ForEachNumberedEntry(int dirFd, Visit &&visit) {
    static_assert(kBatch >= 512, "room for one entry of any name");
    if (lseek(dirFd, 0, SEEK_SET) != 0) {
        return errno;
    }
    alignas(dirent64) char buffer[kBatch];
    for (;;) {
        ssize_t got = getdents64(dirFd, buffer, sizeof buffer);
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        for (ssize_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            uint32_t number = 0;
            if (ParseEntryNumber(entry->d_name, &number) && !visit(number)) {
                return 0;
            }
        }
    }
}

// Writes value in decimal with a terminating NUL; returns the text's length.
// The buffer holds at least 11 bytes.
size_t FormatNumber(uint32_t value, char *buffer);

} // namespace linuxkernel
