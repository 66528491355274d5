// Compile-check stand-in for Darwin's <errno.h>: errno is a call into the
// system library, and the codes have Darwin's values (EAGAIN, for one, is not
// Linux's).
#pragma once

#if defined(__cplusplus)
extern "C" {
#endif

extern int *__error(void);
#define errno (*__error())

#if defined(__cplusplus)
}
#endif

#define EPERM 1
#define ENOENT 2
#define ESRCH 3
#define EINTR 4
#define EIO 5
#define EBADF 9
#define ENOMEM 12
#define EACCES 13
#define EFAULT 14
#define EINVAL 22
#define ENOSPC 28
#define EPIPE 32
#define ERANGE 34
#define EAGAIN 35
