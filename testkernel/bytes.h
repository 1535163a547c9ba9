/*
 * Reads of other software's memory, one byte at a time: the records the
 * kernel inspects need not be word aligned, and with the MMU off an
 * unaligned word load faults.
 */
#pragma once

#include <stdint.h>

namespace tk {

inline uint8_t read_byte(uint32_t address)
{
    return *reinterpret_cast<const volatile uint8_t *>(address);
}

// A big-endian 32-bit word, as device trees store numbers.
inline uint32_t read_be32(uint32_t address)
{
    return uint32_t(read_byte(address)) << 24 | uint32_t(read_byte(address + 1)) << 16 |
           uint32_t(read_byte(address + 2)) << 8 | read_byte(address + 3);
}

// A little-endian 16-bit number.
inline uint32_t read_le16(uint32_t address)
{
    return read_byte(address) | uint32_t(read_byte(address + 1)) << 8;
}

// A little-endian 32-bit word, as UEFI stores numbers.
inline uint32_t read_le32(uint32_t address)
{
    return read_byte(address) | uint32_t(read_byte(address + 1)) << 8 |
           uint32_t(read_byte(address + 2)) << 16 | uint32_t(read_byte(address + 3)) << 24;
}

// A little-endian 64-bit number.
inline uint64_t read_le64(uint32_t address)
{
    return read_le32(address) | uint64_t(read_le32(address + 4)) << 32;
}

}  // namespace tk
