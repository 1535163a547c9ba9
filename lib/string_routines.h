/*
 * The standard string and memory routines of the image, written here because
 * the image links no C library. They keep their standard meaning.
 *
 * On the host the same definitions are compiled under the prefix "orvik_"
 * (orvik_memcpy, orvik_strlen, ...): the test programs link the C library,
 * whose routines their own code and the host build of libfdt use, and the
 * image's routines must neither replace nor clash with them. The tests call
 * the prefixed names.
 */
#ifndef ORVIK_STRING_ROUTINES_H
#define ORVIK_STRING_ROUTINES_H

#include <stddef.h>

#if defined(ORVIK_HOST)
#define STRING_ROUTINE(name) orvik_##name
#else
#define STRING_ROUTINE(name) name
#endif

#ifdef __cplusplus
extern "C" {
#endif

void *STRING_ROUTINE(memcpy)(void *destination, const void *source, size_t count);
void *STRING_ROUTINE(memmove)(void *destination, const void *source, size_t count);
void *STRING_ROUTINE(memset)(void *destination, int value, size_t count);
int STRING_ROUTINE(memcmp)(const void *left, const void *right, size_t count);
void *STRING_ROUTINE(memchr)(const void *area, int value, size_t count);
size_t STRING_ROUTINE(strlen)(const char *text);
size_t STRING_ROUTINE(strnlen)(const char *text, size_t limit);
int STRING_ROUTINE(strcmp)(const char *left, const char *right);
int STRING_ROUTINE(strncmp)(const char *left, const char *right, size_t limit);
char *STRING_ROUTINE(strrchr)(const char *text, int character);
char *STRING_ROUTINE(strstr)(const char *haystack, const char *needle);

#ifdef __cplusplus
}
#endif

#endif
