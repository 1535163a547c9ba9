/*
 * The test kernel's report: one line per fact seen, one FAIL line per
 * broken expectation, and the verdict as the last line. Every line begins
 * "testkernel: ". The kernel has no writable data outside its stack, so the
 * count of failures lives in a report record that the checks are handed.
 */
#pragma once

#include <stdint.h>

namespace tk {

// A line being put together, without the prefix and the line feed.
struct line {
    char text[120];
    uint32_t length;

    line() : length(0) { text[0] = 0; }
    line &put(char c);  // one character, dropped when the line is full
    line &add(const char *words);
    line &add_digits(uint32_t value, uint32_t digits);  // the low digits, in hex
    line &add_hex(uint32_t value);    // "0x" and eight digits
    line &add_hex64(uint64_t value);  // "0x" and sixteen digits
    line &add_bit(uint32_t value, uint32_t bit);  // "0" or "1"
};

struct report {
    uint32_t failures = 0;
};

// Prints "testkernel: " and the line.
void print(const line &fact);

// When seen differs from expected, prints
// "testkernel: FAIL: <what>, <seen> (expected <expected>)" and counts it.
// Returns whether they were equal.
bool expect_equal(report &r, const char *what, uint32_t seen, uint32_t expected);

// The same for 64-bit values.
bool expect_equal64(report &r, const char *what, uint64_t seen, uint64_t expected);

// Prints a FAIL line whose values are words, and counts it.
void fail(report &r, const char *what, const char *seen, const char *expected);

// Prints the last line, "testkernel: PASS" or "testkernel: FAIL"; returns
// whether every expectation held.
bool print_verdict(const report &r);

}  // namespace tk
