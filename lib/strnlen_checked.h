/*
 * strnlen with an object-size test. In the image, libfdt's C sources reach
 * strnlen only through this form (libfdt_env.h redirects their calls): the
 * compiler supplies the size of the object the text lies in, when it knows
 * it. When the bound reaches past that object and the object holds no NUL,
 * the call would read beyond the object, and it ends in buffer_overflow_halt
 * instead. An object of unknown size ((size_t)-1) is never refused.
 */
#ifndef ORVIK_STRNLEN_CHECKED_H
#define ORVIK_STRNLEN_CHECKED_H

#include <stddef.h>
#if defined(ORVIK_HOST)
#include <string.h>
#else
#include "string_routines.h"
#endif

#include "halt_hooks.h"

/* strnlen(text, bound), or the halt when text lies in an object of
 * object_size bytes without a NUL and bound exceeds object_size. */
static inline size_t strnlen_checked(const char *text, size_t bound, size_t object_size)
{
	if (bound > object_size && strnlen(text, object_size) == object_size)
		buffer_overflow_halt("strnlen");
	return strnlen(text, bound);
}

#define STRNLEN_CHECKED(text, bound) \
	strnlen_checked((text), (bound), __builtin_object_size((text), 0))

#endif
