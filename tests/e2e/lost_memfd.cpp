// Preloaded into portspace: memfd_create gives /dev/null instead, so the type
// information the loader writes there is lost and the load that reads it
// back fails; the loader must then load as without it.
#include <fcntl.h>
#include <sys/mman.h>

extern "C" int memfd_create(const char *, unsigned int flags) {
    return open("/dev/null", O_RDWR | ((flags & MFD_CLOEXEC) != 0 ? O_CLOEXEC : 0));
}
