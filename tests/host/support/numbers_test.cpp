// Number readers and the character-class table.
#include "numbers.h"

#include <gtest/gtest.h>

#include <string>

#include "character_class.h"

namespace {

TEST(CharacterClass, TableByRanges)
{
	// The order of the tests matters: 0x0a has to meet the range 0x09 to 0x0d, giving 0x28, before
	// the test for c < 0x20 would give 0x08. 0xd7 and 0xf7 are excluded from the letter ranges
	// around them and fall through to the final 0x10.
	auto expected = [](int c) -> uint8_t {
		if (c == 0x20 || c == 0xa0)
			return 0xa0;
		if (c >= 0x09 && c <= 0x0d)
			return 0x28;
		if (c < 0x20 || c == 0x7f)
			return 0x08;
		if (c >= '0' && c <= '9')
			return 0x04;
		if (c >= 'A' && c <= 'F')
			return 0x41;
		if ((c >= 'G' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7))
			return 0x01;
		if (c >= 'a' && c <= 'f')
			return 0x42;
		if ((c >= 'g' && c <= 'z') || (c >= 0xdf && c != 0xf7))
			return 0x02;
		if (c >= 0x80 && c <= 0x9f)
			return 0x00;
		return 0x10;
	};
	for (int c = 0; c < 256; c++) {
		SCOPED_TRACE(c);
		EXPECT_EQ(character_class_table[c], expected(c));
	}
}

struct unsigned_case {
	const char *text;
	uint32_t base;
	uint64_t value;
	// The offset from the start of the text at which the end pointer is expected.
	size_t consumed;
};

TEST(ParseUnsignedNumber, BasesPrefixesAndStops)
{
	// Base 0 takes 16 after "0x", 8 after "0" and otherwise 10. The prefix needs a hexadecimal
	// digit after it for that: "0xg" is an octal 0 with one character consumed, whereas base 16
	// skips a bare "0x". Spaces and signs are not accepted, and without digits the end stays at
	// the start. Overflow keeps the low 64 bits: 2^64 + 1 reads as 1.
	const unsigned_case cases[] = {
		{"0x1f", 0, 31, 4},
		{"0X1F", 0, 31, 4},
		{"0xg", 0, 0, 1},
		{"0x", 16, 0, 2},
		{"0x1f", 16, 31, 4},
		{"1f", 16, 31, 2},
		{"0x1f", 10, 0, 1},
		{"010", 0, 8, 3},
		{"08", 0, 0, 1},
		{"0", 0, 0, 1},
		{"ff", 10, 0, 0},
		{"", 0, 0, 0},
		{" 1", 0, 0, 0},
		{"+1", 0, 0, 0},
		{"-1", 0, 0, 0},
		{"123abc", 0, 123, 3},
		{"1010102", 2, 42, 6},
		{"zz", 16, 0, 0},
		{"\xe9", 16, 0, 0},
		{"18446744073709551615", 10, UINT64_MAX, 20},
		{"18446744073709551617", 10, 1, 20},
		{"0xFFFFFFFFFFFFFFFFF", 0, UINT64_MAX, 19},
	};
	for (const unsigned_case &c : cases) {
		SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
		const char *end = nullptr;
		EXPECT_EQ(parse_unsigned_number(c.text, &end, c.base), c.value);
		EXPECT_EQ(end, c.text + c.consumed);
		// The end pointer is optional.
		EXPECT_EQ(parse_unsigned_number(c.text, nullptr, c.base), c.value);
	}
}

TEST(ParseSignedNumber, SignAndLow32Bits)
{
	const char *end;
	EXPECT_EQ(parse_signed_number("-5", &end, 0), -5);
	const char *dash = "-";
	EXPECT_EQ(parse_signed_number(dash, &end, 0), 0);
	// A lone '-' is consumed although no digits follow it.
	EXPECT_EQ(end, dash + 1);
	// The low 32 bits are taken as signed: 4294967295 is 0xffffffff, -1.
	EXPECT_EQ(parse_signed_number("4294967295", nullptr, 10), -1);
	EXPECT_EQ(parse_signed_number("-2147483648", nullptr, 10), INT32_MIN);
	EXPECT_EQ(parse_signed_number("-0x10", nullptr, 0), -16);
	// Only '-' is accepted as a sign, so "+5" stops at once and gives 0.
	EXPECT_EQ(parse_signed_number("+5", &end, 0), 0);
}

TEST(ReadListInteger, ResultsAndCursor)
{
	struct element_case {
		const char *text;
		int result;
		int32_t value;
		size_t cursor;
	};
	// 0 means no integer, 1 an integer, 2 one with a comma after it and 3 one with a '-' after it.
	// The comma is consumed but the '-' is not: "7,8" leaves the cursor at 2, "7-9" at 1. Empty
	// text leaves the value alone, while "x" sets it to 0.
	const element_case cases[] = {
		{"", 0, 99, 0},
		{"7", 1, 7, 1},
		{"7,8", 2, 7, 2},
		{"7-9", 3, 7, 1},
		{"-7", 1, -7, 2},
		{"-", 0, 0, 1},
		{"x", 0, 0, 0},
		{"0x10 ", 1, 16, 4},
	};
	for (const element_case &c : cases) {
		SCOPED_TRACE(c.text);
		const char *cursor = c.text;
		int32_t value = 99;
		EXPECT_EQ(read_list_integer(&cursor, &value), c.result);
		EXPECT_EQ(value, c.value);
		EXPECT_EQ(cursor, c.text + c.cursor);
	}
	// A null text gives 0, and the place for the value may be null too.
	const char *none = nullptr;
	EXPECT_EQ(read_list_integer(&none, nullptr), 0);
	const char *text = "5,";
	EXPECT_EQ(read_list_integer(&text, nullptr), 2);
}

TEST(ReadIntegerList, ValuesCountsAndRanges)
{
	struct list_case {
		const char *text;
		int32_t slots;
		std::vector<int32_t> values; // entry 0, the count, first
		size_t stop;
	};
	// The slots include entry 0. A range stores its values up to just before its end, which is
	// then read as an element of its own. With 5 slots "1-10" counts the nine values 1 to 9,
	// stores four, and stops before the "10" because the array is full. "5-3" counts nothing but
	// has already put the 5 into entry 1. With 0 slots elements are only counted.
	const list_case cases[] = {
		{"1,3-5,7", 10, {5, 1, 3, 4, 5, 7}, 7},
		{"5-5", 10, {1, 5}, 3},
		{"5-3", 10, {0, 5}, 2},
		{"1-10", 5, {9, 1, 2, 3, 4}, 2},
		{"1,2,3,4,5,6", 4, {3, 1, 2, 3}, 6},
		{"1,3-5,7", 0, {5}, 7},
		{"-3--1", 10, {3, -3, -2, -1}, 5},
		{"", 10, {0}, 0},
		{"1,x", 10, {1, 1}, 2},
		{"1 2", 10, {1, 1}, 1},
	};
	for (const list_case &c : cases) {
		SCOPED_TRACE(std::string(c.text) + " slots " + std::to_string(c.slots));
		// Even a count without slots needs one entry, because the count is written to it.
		std::vector<int32_t> values(c.slots == 0 ? 1 : c.slots, -99);
		const char *stop = read_integer_list(c.text, c.slots, values.data());
		EXPECT_EQ(stop, c.text + c.stop);
		for (size_t i = 0; i < c.values.size(); i++)
			EXPECT_EQ(values[i], c.values[i]) << "entry " << i;
	}
}

// A range wider than 2^31 must not turn the index negative and write before
// the array; the count keeps the low 32 bits of index - 1.
TEST(ReadIntegerList, HugeRangesStayInsideTheArray)
{
	std::vector<int32_t> values(8, -99);
	int32_t *array = values.data() + 2; // two guard entries before it
	read_integer_list("-5-2147483647,7", 4, array);
	EXPECT_EQ(values[0], -99);
	EXPECT_EQ(values[1], -99);
	// The range from -5 adds 2147483652 to the starting index 1. The array is then full, so the 7
	// is not read. The count 2147483652 does not fit a signed 32-bit entry and appears as
	// -2147483644.
	EXPECT_EQ(array[0], static_cast<int32_t>(1u + 2147483647u + 5u - 1u));
	EXPECT_EQ(array[1], -5);
	EXPECT_EQ(array[2], -4);
	EXPECT_EQ(array[3], -3);
	EXPECT_EQ(array[4], -99);

	// Counting only: two ranges of 2^31 - 1 and three more elements give
	// 2^32 + 1, kept as 1.
	int32_t count = -99;
	read_integer_list("0-2147483647,0-2147483647,1", 0, &count);
	EXPECT_EQ(count, 1);
}

TEST(ParseSizeWithSuffix, LettersShiftTheValue)
{
	struct size_case {
		const char *text;
		uint64_t value;
		size_t end;
	};
	// Each letter from K to E, in either case, shifts by ten bits more than the one before. 16E is
	// 2^64 and wraps to 0. One suffix letter is consumed at most, so "4KB" ends at the B, and an
	// unknown one is left alone. A bare "k" gives 0 but is still consumed.
	const size_case cases[] = {
		{"4k", 4096, 2},
		{"4K", 4096, 2},
		{"2M", 2097152, 2},
		{"3g", 3ull << 30, 2},
		{"1t", 1ull << 40, 2},
		{"1P", 1ull << 50, 2},
		{"1E", 1ull << 60, 2},
		{"16E", 0, 3},
		{"3X", 3, 1},
		{"4KB", 4096, 2},
		{"0x10k", 16384, 5},
		{"k", 0, 1},
		{"12", 12, 2},
	};
	for (const size_case &c : cases) {
		SCOPED_TRACE(c.text);
		const char *end;
		EXPECT_EQ(parse_size_with_suffix(c.text, &end), c.value);
		EXPECT_EQ(end, c.text + c.end);
	}
}

} // namespace
