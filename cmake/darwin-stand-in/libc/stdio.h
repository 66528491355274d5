// Compile-check stand-in for Darwin's <stdio.h>: the formatted and plain
// output calls a portable program uses, with printf format checking. The
// standard streams are variables of the system library.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct __sFILE FILE;

extern FILE *__stdinp;
extern FILE *__stdoutp;
extern FILE *__stderrp;
#define stdin __stdinp
#define stdout __stdoutp
#define stderr __stderrp

#define EOF (-1)

// setvbuf's modes.
#define _IOFBF 0
#define _IOLBF 1
#define _IONBF 2

int printf(const char *format, ...) __attribute__((__format__(__printf__, 1, 2)));
int fprintf(FILE *stream, const char *format, ...) __attribute__((__format__(__printf__, 2, 3)));
int snprintf(char *str, size_t size, const char *format, ...)
    __attribute__((__format__(__printf__, 3, 4)));
int vfprintf(FILE *stream, const char *format, va_list ap)
    __attribute__((__format__(__printf__, 2, 0)));
int fputs(const char *s, FILE *stream);
int fputc(int c, FILE *stream);
int putchar(int c);
int puts(const char *s);
size_t fwrite(const void *ptr, size_t size, size_t nitems, FILE *stream);
int fflush(FILE *stream);
int setvbuf(FILE *stream, char *buf, int mode, size_t size);
int ferror(FILE *stream);

#if defined(__cplusplus)
}
#endif
