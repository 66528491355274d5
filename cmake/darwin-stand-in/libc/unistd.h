// Compile-check stand-in for Darwin's <unistd.h>: option parsing and the
// process's own identity. It defines no C library macro such as __GLIBC__, as
// Darwin's libSystem does not.
#pragma once

#include <sys/types.h>

#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2

#if defined(__cplusplus)
extern "C" {
#endif

extern char *optarg;
extern int optind;
extern int opterr;
extern int optopt;
int getopt(int argc, char *const argv[], const char *optstring);

pid_t getpid(void);
uid_t getuid(void);
uid_t geteuid(void);
int isatty(int fd);
ssize_t write(int fd, const void *buf, size_t nbyte);

#if defined(__cplusplus)
}
#endif
