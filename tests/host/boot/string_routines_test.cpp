// The image's string and memory routines, under their host prefix.
#include "string_routines.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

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
