/*
 * Number readers for command-line values. None allocates, prints or fails:
 * a text without a number gives 0, and each reports where it stopped.
 */
#ifndef ORVIK_NUMBERS_H
#define ORVIK_NUMBERS_H

#include <stdint.h>

// Reads an unsigned number modulo 2^64. base 0 chooses from the text: "0x"
// or "0X" before a hex digit gives 16 (the prefix is skipped), another
// leading '0' gives 8, else 10; base 16 skips a leading "0x" or "0X" in any
// case. No white space, no sign. *end, when given, receives the first
// character not read.
uint64_t parse_unsigned_number(const char *text, const char **end, uint32_t base);

// A leading '-', then parse_unsigned_number: its low 32 bits, negated after
// the '-'.
int32_t parse_signed_number(const char *text, const char **end, uint32_t base);

// Reads one element of an integer list at *cursor (base 0, optional '-').
// Returns 0 when there is none (cursor none, at the NUL, or no digit), 2
// after a ',' (consumed), 3 before a '-' (a range follows; the '-' is left),
// else 1 (the last element). *value, when given, receives the number.
int read_list_integer(const char **cursor, int32_t *value);

// Reads a list such as "1,3-5,7": values[0] receives the count, the numbers
// go to values[1] up to values[slots - 1]; with slots 0 only the count is
// kept. A count above slots - 1 means that not all were stored. Returns
// where reading stopped.
const char *read_integer_list(const char *text, int32_t slots, int32_t *values);

// parse_unsigned_number in base 0, then one optional letter K, M, G, T, P or
// E (either case) that shifts the value left by 10 to 60 bits. *end, when
// given, receives the position after the number and its letter.
uint64_t parse_size_with_suffix(const char *text, const char **end);

#endif
