// Compile-check stand-in for Darwin's <stdlib.h>: memory, number parsing,
// sorting and ending the process.
#pragma once

#include <stddef.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1

void *malloc(size_t size);
void *calloc(size_t count, size_t size);
void *realloc(void *ptr, size_t size);
void free(void *ptr);
long strtol(const char *str, char **endptr, int base);
unsigned long strtoul(const char *str, char **endptr, int base);
void qsort(void *base, size_t nel, size_t width, int (*compar)(const void *, const void *));
__attribute__((__noreturn__)) void exit(int status);
__attribute__((__noreturn__)) void abort(void);

#if defined(__cplusplus)
}
#endif
