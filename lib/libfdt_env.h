/*
 * The environment libfdt is compiled in: fixed-width types, the big-endian
 * types of the tree with their conversions, and the string and memory
 * routines it calls.
 *
 * In the image these are the image's own freestanding routines, and libfdt's
 * strnlen calls go through the object-size test of strnlen_checked.h (C code
 * only: that is libfdt's own sources, never the C++ that includes libfdt.h).
 * On the host libfdt runs on the C library's routines, unchecked.
 */
#ifndef LIBFDT_ENV_H
#define LIBFDT_ENV_H

#include <limits.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(ORVIK_HOST)
#include <string.h>
#else
#include "string_routines.h"
#include "strnlen_checked.h"
#ifndef __cplusplus
#define strnlen(text, bound) STRNLEN_CHECKED(text, bound)
#endif
#endif

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the conversions below assume a little-endian processor"
#endif

typedef uint16_t fdt16_t;
typedef uint32_t fdt32_t;
typedef uint64_t fdt64_t;

static inline uint16_t fdt16_to_cpu(fdt16_t value)
{
	return __builtin_bswap16(value);
}

static inline uint32_t fdt32_to_cpu(fdt32_t value)
{
	return __builtin_bswap32(value);
}

static inline uint64_t fdt64_to_cpu(fdt64_t value)
{
	return ((uint64_t)fdt32_to_cpu((uint32_t)value) << 32) |
	       fdt32_to_cpu((uint32_t)(value >> 32));
}

/* Each swap is its own inverse. */
#define cpu_to_fdt16(value) fdt16_to_cpu(value)
#define cpu_to_fdt32(value) fdt32_to_cpu(value)
#define cpu_to_fdt64(value) fdt64_to_cpu(value)

#endif
