// A descriptor's access mode (O_RDONLY, O_WRONLY, O_RDWR), for the kinds
// whose rights follow it.
#pragma once

namespace linuxkernel {

struct TargetSession;

// The O_ACCMODE bits of descriptor name of the right; false when they cannot
// be read or it is an O_PATH descriptor.
bool ReadAccessMode(TargetSession *right, const char *name, unsigned *accessMode);

} // namespace linuxkernel
