// Whether the running kernel is the one the kernel pass's own type
// information was made for at build time: the bytes of its notes (its GNU
// build-id among them) against those recorded then.
#pragma once

#include <cstddef>

namespace linuxkernel {

// The running kernel's notes.
inline constexpr const char *kKernelNotesPath = "/sys/kernel/notes";

// True only when the file at notesPath can be read whole and its bytes are
// the size bytes at built; false where nothing was recorded (size 0).
bool IsKernelBuiltFor(const unsigned char *built, size_t size, const char *notesPath);

} // namespace linuxkernel
