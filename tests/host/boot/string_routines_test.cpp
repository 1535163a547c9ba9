// The image's string and memory routines, under their host prefix.
#include "string_routines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The word-wide paths against the C library: every place within a word of
// the destination and of the source, lengths from 0 to past three blocks of
// eight words, in a buffer whose bytes are all different and whose guard
// bytes around the area must stay untouched.
constexpr size_t max_length = 3 * 32 + 9;
constexpr size_t max_offset = 8;
constexpr size_t buffer_size = max_offset + max_length + 2 * max_offset + 64;

std::vector<unsigned char> pattern(size_t size, unsigned seed)
{
	std::vector<unsigned char> bytes(size);
	for (size_t i = 0; i < size; i++)
		bytes[i] = static_cast<unsigned char>(i * 7 + seed * 13 + (i >> 8));
	return bytes;
}

int sign(int value)
{
	return (value > 0) - (value < 0);
}

// Buffers at a known alignment: the vectors' storage is at least 8-aligned.
unsigned char *aligned(std::vector<unsigned char> &buffer)
{
	auto address = reinterpret_cast<uintptr_t>(buffer.data());
	EXPECT_EQ(address % 8, 0u);
	return buffer.data();
}

TEST(StringRoutines, MemcpyAtEveryAlignmentAndLength)
{
	const auto source_bytes = pattern(buffer_size, 1);
	for (size_t to = 0; to < max_offset; to++) {
		for (size_t from = 0; from < max_offset; from++) {
			for (size_t length = 0; length <= max_length; length++) {
				auto source = source_bytes;
				auto mine = pattern(buffer_size, 2);
				auto theirs = mine;
				EXPECT_EQ(orvik_memcpy(aligned(mine) + to, source.data() + from, length),
				          mine.data() + to);
				std::memcpy(theirs.data() + to, source.data() + from, length);
				ASSERT_EQ(mine, theirs) << "to " << to << " from " << from << " length " << length;
				ASSERT_EQ(source, source_bytes);
			}
		}
	}
}

// Overlapping areas in both directions, at every distance up to a block and
// a half and every alignment of the lower end.
TEST(StringRoutines, MemmoveOverlapsBothWaysAtEveryAlignment)
{
	for (size_t base = 0; base < max_offset; base++) {
		for (size_t distance = 0; distance <= 48; distance++) {
			for (size_t length = 0; length <= max_length; length++) {
				for (const bool upwards : {true, false}) {
					auto mine = pattern(buffer_size, 3);
					auto theirs = mine;
					const size_t to = upwards ? base + distance : base;
					const size_t from = upwards ? base : base + distance;
					EXPECT_EQ(orvik_memmove(aligned(mine) + to, mine.data() + from, length),
					          mine.data() + to);
					std::memmove(theirs.data() + to, theirs.data() + from, length);
					ASSERT_EQ(mine, theirs) << (upwards ? "up" : "down") << " base " << base
					                        << " distance " << distance << " length " << length;
				}
			}
		}
	}
}

TEST(StringRoutines, MemmoveBetweenSeparateAreasAtEveryAlignment)
{
	const auto source_bytes = pattern(buffer_size, 4);
	for (size_t to = 0; to < max_offset; to++) {
		for (size_t from = 0; from < max_offset; from++) {
			for (size_t length = 0; length <= max_length; length += 3) {
				auto source = source_bytes;
				auto mine = pattern(buffer_size, 5);
				auto theirs = mine;
				orvik_memmove(aligned(mine) + to, source.data() + from, length);
				std::memmove(theirs.data() + to, source.data() + from, length);
				ASSERT_EQ(mine, theirs) << "to " << to << " from " << from << " length " << length;
			}
		}
	}
}

// The value is converted to unsigned char: only its low byte is stored.
TEST(StringRoutines, MemsetAtEveryAlignmentAndLength)
{
	for (const int value : {0, 0x1a5, -1, 0x7f}) {
		for (size_t to = 0; to < max_offset; to++) {
			for (size_t length = 0; length <= max_length; length++) {
				auto mine = pattern(buffer_size, 6);
				auto theirs = mine;
				EXPECT_EQ(orvik_memset(aligned(mine) + to, value, length), mine.data() + to);
				std::memset(theirs.data() + to, value, length);
				ASSERT_EQ(mine, theirs) << "value " << value << " to " << to << " length " << length;
			}
		}
	}
}

// Equal areas, and areas that first differ at every position, one way and
// the other, with bytes that differ in sign when read as signed char; the
// bytes after the first difference differ the other way round, so a
// comparison that looks past it gives the wrong sign.
TEST(StringRoutines, MemcmpAtEveryAlignmentLengthAndDifference)
{
	for (size_t left = 0; left < max_offset; left++) {
		for (size_t right = 0; right < max_offset; right++) {
			for (size_t length = 0; length <= 72; length++) {
				auto a = pattern(buffer_size, 7);
				std::vector<unsigned char> b(buffer_size);
				std::memcpy(b.data() + right, a.data() + left, length);
				ASSERT_EQ(orvik_memcmp(aligned(a) + left, aligned(b) + right, length), 0)
				    << "left " << left << " right " << right << " length " << length;
				for (size_t at = 0; at < length; at++) {
					for (const bool greater : {true, false}) {
						a[left + at] = greater ? 0x80 : 0x01;
						b[right + at] = greater ? 0x01 : 0x80;
						for (size_t after = at + 1; after < length; after++) {
							a[left + after] = greater ? 0x00 : 0xff;
							b[right + after] = greater ? 0xff : 0x00;
						}
						const int expected = greater ? 1 : -1;
						ASSERT_EQ(sign(orvik_memcmp(a.data() + left, b.data() + right, length)),
						          expected)
						    << "left " << left << " right " << right << " length " << length
						    << " at " << at;
						ASSERT_EQ(sign(std::memcmp(a.data() + left, b.data() + right, length)),
						          expected);
						// A difference past the length is not seen.
						ASSERT_EQ(orvik_memcmp(a.data() + left, b.data() + right, at), 0);
					}
					a[left + at] = b[right + at] = 0x55;
					for (size_t after = at + 1; after < length; after++)
						a[left + after] = b[right + after] = 0x55;
				}
			}
		}
	}
}

TEST(StringRoutines, MemmoveOverlappingInBothDirections)
{
	char up[] = "abcdefgh";
	EXPECT_EQ(orvik_memmove(up + 2, up, 5), up + 2);
	EXPECT_STREQ(up, "ababcdeh");
	char down[] = "abcdefgh";
	EXPECT_EQ(orvik_memmove(down, down + 2, 5), down);
	EXPECT_STREQ(down, "cdefgfgh");
}

TEST(StringRoutines, MemcpyAndMemset)
{
	char area[8] = "xxxxxxx";
	EXPECT_EQ(orvik_memcpy(area + 1, "abc", 3), area + 1);
	EXPECT_STREQ(area, "xabcxxx");
	EXPECT_EQ(orvik_memset(area, 0x141, 2), area);
	EXPECT_EQ(std::memcmp(area, "AAbcxxx", 8), 0);
	orvik_memset(area, 'z', 0);
	EXPECT_EQ(area[0], 'A');
}

// Bytes compare as unsigned: 0x80 is greater than 0x01.
TEST(StringRoutines, ComparisonsAreUnsignedAndStopWhereTheyShould)
{
	const struct {
		int result;
		int expected_sign;
	} cases[] = {
		{orvik_memcmp("\x80", "\x01", 1), 1},
		{orvik_memcmp("abc", "abd", 2), 0},
		{orvik_memcmp("abc", "abd", 3), -1},
		{orvik_memcmp("a", "b", 0), 0},
		{orvik_strcmp("\x80", "\x01"), 1},
		{orvik_strcmp("ab", "abc"), -1},
		{orvik_strcmp("abc", "abc"), 0},
		{orvik_strncmp("abcX", "abcY", 3), 0},
		{orvik_strncmp("ab\0X", "ab\0Y", 4), 0},
		{orvik_strncmp("abc", "abd", 3), -1},
		{orvik_strncmp("b", "a", 0), 0},
	};
	for (size_t i = 0; i < std::size(cases); i++) {
		SCOPED_TRACE(i);
		const int sign = (cases[i].result > 0) - (cases[i].result < 0);
		EXPECT_EQ(sign, cases[i].expected_sign);
	}
}

TEST(StringRoutines, Lengths)
{
	EXPECT_EQ(orvik_strlen(""), 0u);
	EXPECT_EQ(orvik_strlen("memory"), 6u);
	const char unterminated[4] = {'a', 'b', 'c', 'd'};
	EXPECT_EQ(orvik_strnlen(unterminated, 4), 4u);
	EXPECT_EQ(orvik_strnlen("abc", 2), 2u);
	EXPECT_EQ(orvik_strnlen("abc", 10), 3u);
	EXPECT_EQ(orvik_strnlen(unterminated, 0), 0u);
}

TEST(StringRoutines, Searches)
{
	const char text[] = "a/b/c";
	EXPECT_EQ(orvik_memchr(text, '/', 5), text + 1);
	EXPECT_EQ(orvik_memchr(text, '/', 1), nullptr);
	const char high[] = "\x7f\xff";
	EXPECT_EQ(orvik_memchr(high, 0x1ff, 2), high + 1);
	EXPECT_EQ(orvik_strrchr(text, '/'), text + 3);
	EXPECT_EQ(orvik_strrchr(text, 'x'), nullptr);
	EXPECT_EQ(orvik_strrchr(text, '\0'), text + 5);
	EXPECT_EQ(orvik_strstr(text, ""), text);
	EXPECT_EQ(orvik_strstr(text, "b/c"), text + 2);
	const char repeated[] = "aab";
	EXPECT_EQ(orvik_strstr(repeated, "ab"), repeated + 1);
	EXPECT_EQ(orvik_strstr(text, "c/"), nullptr);
	EXPECT_EQ(orvik_strstr("ab", "abc"), nullptr);
}

} // namespace
