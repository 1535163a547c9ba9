/*
 * The stub's bounded formatter: integers up to 64 bits, 8-bit and UTF-16
 * strings and characters (UTF-16 is written as UTF-8), no floating point and
 * no division routine.
 */
#ifndef ORVIK_FORMAT_H
#define ORVIK_FORMAT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Formats template with args into buffer, storing at most size bytes and,
// when size is not zero, always a terminating NUL; a character that comes
// from UTF-16 text is never cut. Returns the length of the complete output,
// whatever the size. With size 0 the buffer may be null.
int32_t stub_vsnprintf(char *buffer, size_t size, const char *format, va_list args);

// stub_vsnprintf with a variable argument list.
int32_t stub_snprintf(char *buffer, size_t size, const char *format, ...);

// Reads a width or precision at *cursor: decimal digits (value * 10 + digit,
// wrapping at 32 bits) or '*' (the next argument, a signed 32-bit value), and
// moves *cursor past it. Returns 0 with *cursor unchanged at anything else.
int32_t parse_format_int(const char **cursor, va_list *args);

// Stores the four decimal digits of value (below 10,000), leading zeros
// included, in the four bytes before end.
void emit_four_digits(char *end, uint32_t value);

// Stores the last four decimal digits of value (below 1,128,869,999) before
// end, as emit_four_digits does, and returns value / 10,000.
uint32_t emit_four_digits_carry(char *end, uint32_t value);

#endif
