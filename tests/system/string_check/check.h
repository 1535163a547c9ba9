/*
 * The string-routine checker: memcpy, memmove, memset and memcmp of the
 * image's library against byte-wise references written here, at every
 * place of their areas within a doubleword, at lengths around each step of
 * their loops, with guard bytes around what they write. Every output line
 * begins "string check: "; a failed case prints the routine, the places,
 * the length and what differed, and the last line is the verdict.
 *
 * The routines move words only where both areas share their place within a
 * word, in blocks of 32 bytes, then words, then bytes; memcmp passes over
 * equal words. The lengths below cover every head and tail around none, one
 * and two blocks, then both sides of larger multiples of the block.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "report.h"

namespace sc {

// What one routine's sweep counts.
struct tally {
    const char *routine;
    uint32_t cases;
    uint32_t failures;
};

// Places of an area: its offset from a doubleword boundary, 0 to 7.
constexpr uint32_t places = 8;

// Bytes checked untouched before and after every destination.
constexpr uint32_t guard = 16;

// The lengths: every one up to short_limit, then the longer ones.
constexpr uint32_t short_limit = 80;
constexpr uint32_t long_lengths[] = {95, 96, 97, 127, 128, 129, 255, 256, 257, 1031};
constexpr uint32_t longest = 1031;
constexpr uint32_t length_count = short_limit + 1 + sizeof(long_lengths) / sizeof(long_lengths[0]);

constexpr uint32_t length_at(uint32_t index)
{
    return index <= short_limit ? index : long_lengths[index - short_limit - 1];
}

// Source bytes: bit 7 clear, and any two fewer than 128 apart differ, so
// that a byte taken from the wrong place shows.
inline unsigned char source_byte(uint32_t index)
{
    return static_cast<unsigned char>((index * 13 + 1) & 0x7f);
}

// A destination's bytes before a copy: bit 7 set, so that a byte the copy
// should have written and did not shows.
inline unsigned char stale_byte(uint32_t index)
{
    return static_cast<unsigned char>(0x80 | ((index * 7 + 0x21) & 0x7f));
}

// Prints "string check: " and the line.
void print(const tk::line &text);

// Appends a signed decimal number.
tk::line &add_decimal(tk::line &text, int32_t value);

// Counts a failed case of t and prints "FAIL: <routine> <what>" for the
// first few failures of each routine.
void fail(tally &t, const tk::line &what);

// Compares count bytes of area with expected. On the first difference,
// appends to why ": byte N (guard) is 0x.., expected 0x..", N counted from
// the destination, which starts at byte destination of the area and is
// length bytes long ("(guard)" when outside it), and returns false.
bool same_bytes(const unsigned char *area, const unsigned char *expected, uint32_t count,
                uint32_t destination, uint32_t length, tk::line &why);

// The sweeps, one per routine (memmove has two: apart and overlapping).
void check_memcpy(tally &t);
void check_memmove_apart(tally &t);
void check_memmove_overlapping(tally &t);
void check_memset(tally &t);
void check_memcmp(tally &t);

}  // namespace sc
