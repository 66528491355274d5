// Compile-check stand-in for Darwin's <string.h>: the string and memory calls
// a portable program uses.
#pragma once

#include <stddef.h>

#if defined(__cplusplus)
extern "C" {
#endif

size_t strlen(const char *s);
int strcmp(const char *s1, const char *s2);
int strncmp(const char *s1, const char *s2, size_t n);
char *strncpy(char *dst, const char *src, size_t n);
char *strerror(int errnum);
void *memcpy(void *dst, const void *src, size_t n);
void *memset(void *b, int c, size_t len);
int memcmp(const void *s1, const void *s2, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *big, const char *little);

#if defined(__cplusplus)
}
#endif
