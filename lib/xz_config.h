/*
 * The configuration XZ Embedded is compiled with: single-call mode only, the
 * ARM branch-call filter only, the CRC32 check. Its memory comes from the
 * unpacking heap and its CRC32 from the image's own routines (xz_hooks.h).
 * The macros below are for the decoder's C sources; C++ includes xz.h and
 * xz_hooks.h instead.
 */
#ifndef XZ_CONFIG_H
#define XZ_CONFIG_H

#define XZ_DEC_SINGLE
#define XZ_DEC_ARM

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(ORVIK_HOST)
#include <string.h>
#else
#include "string_routines.h"
#endif

#include "xz.h"
#include "xz_hooks.h"

/* The decoder's memory hooks: every block comes from the heap, whatever the
 * kind of memory asked for. */
#define kmalloc(size, flags) heap_alloc(size)
#define kfree(block) heap_release(block)
#define vmalloc(size) heap_alloc(size)
#define vfree(block) heap_release(block)

/* Inlining hints of the decoder's sources. */
#ifndef __always_inline
#define __always_inline inline __attribute__((__always_inline__))
#endif
#define noinline_for_stack __attribute__((__noinline__))
#define NOINLINE __attribute__((__noinline__))

#define memeq(a, b, size) (memcmp(a, b, size) == 0)
#define memzero(buf, size) memset(buf, 0, size)

#ifndef min
#define min(x, y) ((x) < (y) ? (x) : (y))
#endif
#define min_t(type, x, y) min((type)(x), (type)(y))

/* A little-endian word of the stream's headers, read byte by byte. */
static inline uint32_t get_le32(const uint8_t *buf)
{
	return (uint32_t)buf[0] | ((uint32_t)buf[1] << 8) |
	       ((uint32_t)buf[2] << 16) | ((uint32_t)buf[3] << 24);
}

#endif
