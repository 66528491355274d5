// Running out of descriptors (EMFILE, ENFILE) is the tool's own shortage, as
// running out of memory is: never taken for a process that refused or
// exited, and answered by every call of the layer as KERN_RESOURCE_SHORTAGE.
#pragma once

#include <cerrno>
#include <new>

namespace linuxkernel {

inline bool OutOfDescriptors(int err) {
    return err == EMFILE || err == ENFILE;
}

// fd as it is; throws std::bad_alloc when it is -1 for want of descriptors.
// Only where nothing else is held that the throw would leak.
inline int UnlessOutOfDescriptors(int fd) {
    if (fd < 0 && OutOfDescriptors(errno)) {
        throw std::bad_alloc();
    }
    return fd;
}

} // namespace linuxkernel
