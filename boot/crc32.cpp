/*
 * The XZ decoder's CRC32: the standard reflected CRC-32 (polynomial
 * 0xedb88320) over a table in the zero-initialised data, computed afresh
 * before every unpacking instead of being stored in the image.
 */
#include "xz_hooks.h"

extern "C" {

uint32_t xz_crc32_table[256];

// Fills xz_crc32_table: entry i is the CRC of the byte i, eight steps each.
void xz_crc32_init(void)
{
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t remainder = i;
		for (int step = 0; step < 8; step++)
			remainder = (remainder >> 1) ^ (0xedb88320u & (0u - (remainder & 1)));
		xz_crc32_table[i] = remainder;
	}
}

// Continues the CRC crc (0 to start) over size bytes of buf.
uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc)
{
	crc = ~crc;
	for (size_t i = 0; i < size; i++)
		crc = xz_crc32_table[(buf[i] ^ crc) & 0xff] ^ (crc >> 8);
	return ~crc;
}

} // extern "C"
