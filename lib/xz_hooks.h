/*
 * What XZ Embedded expects its user to provide, as this image provides it:
 * the memory hooks (the unpacking heap, boot/heap.cpp) and the CRC32
 * routines with their table (boot/crc32.cpp). Included by xz_config.h for
 * the decoder's sources and by the C++ that implements or calls them.
 */
#ifndef ORVIK_XZ_HOOKS_H
#define ORVIK_XZ_HOOKS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An 8-byte aligned block of size bytes from the heap, or null. */
void *heap_alloc(uint32_t size);

/* Counts one block as released; the heap empties with the last one. */
void heap_release(void *block);

/* The decoder's CRC32 table, 256 words, filled by xz_crc32_init. */
extern uint32_t xz_crc32_table[256];

/* Fills xz_crc32_table. */
void xz_crc32_init(void);

/* Continues the CRC-32 crc (0 to start) over size bytes of buf. */
uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc);

#ifdef __cplusplus
}
#endif

#endif
