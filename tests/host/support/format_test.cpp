// The formatter: conversions, flags, qualifiers, UTF-16 text, cut output and
// early ends, and the decimal digits against the host's own conversion.
#include "format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The complete output of a template, NUL bytes inside it included.
std::string format(const char *format, ...)
{
	char buffer[512];
	va_list args;
	va_start(args, format);
	int32_t count = stub_vsnprintf(buffer, sizeof(buffer), format, args);
	va_end(args);
	EXPECT_GE(count, 0);
	EXPECT_LT(count, int32_t(sizeof(buffer)));
	// Together with the two checks above, this shows that the output was not cut: the count is
	// within the buffer and the terminator stands exactly there.
	EXPECT_EQ(buffer[count], '\0');
	// Built from the count, not from the terminator, so that a NUL produced by "%c" stays in the
	// result.
	return std::string(buffer, count);
}

// The whole buffer of size bytes after formatting into it (bytes never
// stored stay 'Z'), and the result.
struct stored {
	// The length of the complete output, which may exceed what the buffer received.
	int32_t result;
	std::string buffer;
};

stored format_into(size_t size, const char *format, ...)
{
	std::string buffer(size, 'Z');
	va_list args;
	va_start(args, format);
	// With size 0 the formatter is handed a null pointer, so it must count without storing even a
	// terminator.
	int32_t result = stub_vsnprintf(size ? buffer.data() : nullptr, size, format, args);
	va_end(args);
	return {result, buffer};
}

struct integer_case {
	const char *format;
	// Passed as a 32-bit argument; a format that needs 64 bits does not belong in this table.
	int32_t value;
	const char *expected;
};

TEST(Format, IntegerConversionsOf32BitArguments)
{
	// '+' wins over ' ' in either order, and neither affects unsigned conversions. A precision
	// switches the '0' flag off: "%08.3d" of 5 pads with spaces. "hh" and "h" keep the low 8 or 16
	// bits before the sign is judged, so -129 becomes 0x7f, 127. 'p' has at least eight digits
	// unless a precision says otherwise. Zero with precision 0 prints no digits, except that
	// "%#.0o" keeps its "0"; "%#x" of zero does print "0x0".
	const integer_case cases[] = {
		{"%d", -5, "-5"},
		{"%5d", -5, "   -5"},
		{"%-5d", -5, "-5   "},
		{"%05d", -5, "-0005"},
		{"%+d", 5, "+5"},
		{"% d", 5, " 5"},
		{"%+ d", 5, "+5"},
		{"% +d", 5, "+5"},
		{"%+u", 5, "5"},
		{"% x", 5, "5"},
		{"%+o", 5, "5"},
		{"%+p", 5, "00000005"},
		{"%i", -2147483647 - 1, "-2147483648"},
		{"%u", -1, "4294967295"},
		{"%x", 255, "ff"},
		{"%X", 255, "FF"},
		{"%#x", 255, "0xff"},
		{"%#X", 255, "0XFF"},
		{"%#x", 0, "0x0"},
		{"%#.0x", 0, ""},
		{"%.0x", 0, ""},
		{"%#o", 8, "010"},
		{"%#o", 0, "0"},
		{"%#.0o", 0, "0"},
		{"%#5o", 8, "  010"},
		{"%#.3o", 8, "010"},
		{"%#06x", 1, "0x0001"},
		{"%#6x", 1, "   0x1"},
		{"%-#6x", 1, "0x1   "},
		{"%06x", 1, "000001"},
		{"%#08X", 0xab, "0X0000AB"},
		{"%#u", 7, "7"},
		{"%#d", 7, "7"},
		{"%p", 0x1234, "00001234"},
		{"%#p", 0x1234, "0x00001234"},
		{"%.4p", 0x1234, "1234"},
		{"%010p", 0x1234, "0000001234"},
		{"%.0d", 0, ""},
		{"%.0hhu", 0, ""},
		{"%5.0d", 0, "     "},
		{"%+.0d", 0, "+"},
		{"%00005d", 3, "00003"},
		{"%hhu", 0x1ff, "255"},
		{"%hd", 0x18000, "-32768"},
		{"%hu", 0x18000, "32768"},
		{"%hhd", 0xff, "-1"},
		{"%5.3hhd", -129, "  127"},
		{"%lx", static_cast<int32_t>(0x80000005), "80000005"},
		{"%08.3d", 5, "     005"},
		{"%10.4d", -42, "     -0042"},
		{"%+06d", 7, "+00007"},
		{"%.10d", -5, "-0000000005"},
		{"%-08d", 5, "5       "},
		{"%x", 0, "0"},
		{"%o", 0, "0"},
		{"%d", 0, "0"},
	};
	for (const integer_case &c : cases) {
		SCOPED_TRACE(c.format);
		EXPECT_EQ(format(c.format, c.value), c.expected);
	}
}

TEST(Format, SixtyFourBitArgumentsAndTheirPlaceInTheList)
{
	EXPECT_EQ(format("%llu", UINT64_MAX), "18446744073709551615");
	EXPECT_EQ(format("%lld", INT64_MIN), "-9223372036854775808");
	EXPECT_EQ(format("%llx", 0x123456789abcdef0ull), "123456789abcdef0");
	// 64 bits are 21 groups of three and one bit over, hence a 1 and 21 sevens.
	EXPECT_EQ(format("%llo", UINT64_MAX), "1777777777777777777777");
	EXPECT_EQ(format("%#llo", UINT64_MAX), "01777777777777777777777");
	// A 32-bit argument before a 64-bit one, and after it.
	EXPECT_EQ(format("%d %llx %d", 1, 0x1122334455667788ull, 2), "1 1122334455667788 2");
	// 'p' reads 32 bits whatever the qualifier.
	EXPECT_EQ(format("%lp %llp %d", 0x10u, 0x20u, 3), "00000010 00000020 3");
}

TEST(Format, ArgumentWidthAndPrecision)
{
	// A negative width argument means left justification in a field of its magnitude.
	EXPECT_EQ(format("%*d|", -4, 7), "7   |");
	EXPECT_EQ(format("%*d|", 4, 7), "   7|");
	// A negative precision counts as none given. Taken as 0 it would print nothing for the value
	// 0.
	EXPECT_EQ(format("%.*d", -1, 0), "0");
	// With the precision ignored the '0' flag still works; the next line gives a real precision,
	// 1, and the padding turns into spaces.
	EXPECT_EQ(format("%0*.*d", 5, -1, 42), "00042");
	EXPECT_EQ(format("%0*.*d", 5, 1, 42), "   42");
	EXPECT_EQ(format("%-*s|", 4, "ab"), "ab  |");
	EXPECT_EQ(format("%.*s", 2, "abcdef"), "ab");
	// Digits wrap at 32 bits: 4294967297 is width 1.
	EXPECT_EQ(format("%4294967297d", 7), "7");
	// A wrapped negative width is a left-justified field of its magnitude.
	EXPECT_EQ(format("%4294967293d|", 7), "7  |");
}

TEST(Format, EightBitStringsAndCharacters)
{
	EXPECT_EQ(format("%s", static_cast<char *>(nullptr)), "(null)");
	// The replacement text is printed whole or not at all: it needs a precision of at least 6, its
	// own length.
	EXPECT_EQ(format("%.5s", static_cast<char *>(nullptr)), "");
	EXPECT_EQ(format("%.6s", static_cast<char *>(nullptr)), "(null)");
	EXPECT_EQ(format("%ls", static_cast<char16_t *>(nullptr)), "(null)");
	EXPECT_EQ(format("%.3s", "abcdef"), "abc");
	EXPECT_EQ(format("%0s", "abcdef"), "abcdef");
	EXPECT_EQ(format("%#s", "abcdef"), "abcdef");
	EXPECT_EQ(format("%8s|%-8s|", "abc", "def"), "     abc|def     |");
	// Only a single 'l' selects UTF-16 text; with "h", "hh" and "ll" the argument is still an
	// 8-bit string.
	EXPECT_EQ(format("%hs%hhs%lls", "a", "b", "c"), "abc");
	EXPECT_EQ(format("%c", 'A'), "A");
	EXPECT_EQ(format("%5c", 'B'), "    B");
	EXPECT_EQ(format("%-5c", 'C'), "C    ");
	// Precision does not apply to a character, and the '0' flag in the next line pads it with
	// spaces.
	EXPECT_EQ(format("%.0c", 'D'), "D");
	EXPECT_EQ(format("%05c", 'E'), "    E");
	// Only the low 8 bits count: 0x141 gives 0x41, 'A'.
	EXPECT_EQ(format("%c", 0x141), "A");
	EXPECT_EQ(format("a%cb", 0), std::string("a\0b", 3));
}

TEST(Format, UnicodeCharactersAndStrings)
{
	// Unlike "%c", which stores a NUL byte, the wide conversion of 0 yields no bytes, only the
	// padding of its field.
	EXPECT_EQ(format("%lc", 0), "");
	EXPECT_EQ(format("%3lc", 0), "   ");
	// Width counts UTF-8 bytes, not characters: U+00E9 takes two, which leaves one space of three.
	EXPECT_EQ(format("%3lc", 0xe9), " \xc3\xa9");
	EXPECT_EQ(format("%.1lc", 0xe9), "\xc3\xa9");
	// A surrogate on its own cannot be encoded and is replaced by U+FFFD, the bytes ef bf bd.
	EXPECT_EQ(format("%lc", 0xd800), "\xef\xbf\xbd");
	EXPECT_EQ(format("%lc", 0xdc00), "\xef\xbf\xbd");
	// The argument is cut to 16 bits: 0x120ac gives 0x20ac.
	EXPECT_EQ(format("%lc", 0x120ac), "\xe2\x82\xac");

	const char16_t text[] = {u'a', 0xe9, 0x20ac, 0};
	// Indexed by the precision, which limits UTF-8 bytes and never splits a character. The three
	// characters take 1, 2 and 3 bytes, so the second appears from 3 on and the third only at 6;
	// at 4 and 5 the spare bytes stay unused.
	const char *const by_precision[] = {"", "a", "a", "a\xc3\xa9", "a\xc3\xa9", "a\xc3\xa9", "a\xc3\xa9\xe2\x82\xac"};
	for (int precision = 0; precision <= 6; precision++) {
		SCOPED_TRACE(precision);
		EXPECT_EQ(format("%.*ls", precision, text), by_precision[precision]);
	}
	EXPECT_EQ(format("%ls", text), "a\xc3\xa9\xe2\x82\xac");
	EXPECT_EQ(format("%8ls|", text), "  a\xc3\xa9\xe2\x82\xac|");

	const char16_t pair[] = {0xd83d, 0xde00, 0};
	EXPECT_EQ(format("%.3ls", pair), "");
	EXPECT_EQ(format("%.4ls", pair), "\xf0\x9f\x98\x80");
	const char16_t lone_high[] = {u'a', 0xd800, 0};
	// A high surrogate needs room for four bytes even when no partner follows. After 'a' that
	// makes 5, so a precision of 4 stops before it, although its replacement would take only three
	// bytes.
	EXPECT_EQ(format("%.4ls", lone_high), "a");
	EXPECT_EQ(format("%.5ls", lone_high), "a\xef\xbf\xbd");
	const char16_t lone_low_then_text[] = {0xdc00, u'b', 0};
	EXPECT_EQ(format("%ls", lone_low_then_text), "\xef\xbf\xbd" "b");
	const char16_t high_then_text[] = {0xd800, u'b', 0};
	// The unit after an unpaired surrogate is not consumed with it: 'b' is still printed.
	EXPECT_EQ(format("%ls", high_then_text), "\xef\xbf\xbd" "b");
}

// UTF-16 text placed so that its last unit ends a readable page and the next
// page cannot be touched: reading one unit past it faults.
class unterminated_text {
public:
	// Maps two pages, closes the second, and copies the units right up to the border without a
	// terminator. The text has to fit into one page.
	explicit unterminated_text(const std::u16string &units)
	{
		page = size_t(sysconf(_SC_PAGESIZE));
		base = static_cast<uint8_t *>(
			mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
		EXPECT_NE(base, MAP_FAILED);
		EXPECT_EQ(mprotect(base + page, page, PROT_NONE), 0);
		size_t bytes = units.size() * 2;
		// The border is page-aligned and the byte count even, so the pointer is properly aligned
		// for 16-bit units.
		start = reinterpret_cast<char16_t *>(base + page - bytes);
		std::copy(units.begin(), units.end(), start);
	}
	// Both pages go at once, so the pointer from text() is valid only as long as the object lives.
	~unterminated_text() { munmap(base, 2 * page); }
	const char16_t *text() const { return start; }

private:
	// The size of a page in bytes, not an address.
	size_t page;
	// Start of the mapping. It is kept apart from start because munmap needs the address that mmap
	// returned.
	uint8_t *base;
	char16_t *start;
};

TEST(Format, APrecisionEndsUnterminatedUtf16TextBeforeTheUnitAfterIt)
{
	struct bounded_case {
		std::u16string units;
		int precision;
		const char *expected;
	};
	// Except in the last case, each precision equals the UTF-8 length of the text, such as 1 + 4 =
	// 5 for 'a' and a surrogate pair. The formatter must stop because the bytes are used up;
	// looking at the next unit for a terminator or another character would fault.
	const bounded_case cases[] = {
		{u"quiet", 5, "quiet"},
		{u"a\u00e9", 3, "a\xc3\xa9"},
		{u"a\u20ac", 4, "a\xe2\x82\xac"},
		{u"a\xd83d\xde00", 5, "a\xf0\x9f\x98\x80"},
		{u"ab", 0, ""},
	};
	for (const bounded_case &c : cases) {
		SCOPED_TRACE(c.expected);
		unterminated_text options(c.units);
		EXPECT_EQ(format("%.*ls", c.precision, options.text()), c.expected);
	}
}

TEST(Format, CutOutputNeverEndsInsideAUtf16Character)
{
	const char16_t text[] = {u'a', 0xe9, 0x20ac, 0};
	struct cut_case {
		size_t size;
		std::string buffer;
	};
	// A buffer of n bytes has room for n - 1 and a terminator in its last byte. With 6 there is
	// room for 5: 'a' and U+00E9 take 3, and the next character would need 3 more. A NUL is then
	// stored where that character would begin, at index 3, index 4 keeps its 'Z', and index 5 gets
	// the final terminator.
	const cut_case cases[] = {
		{2, std::string("a\0", 2)},
		{3, std::string("a\0\0", 3)},
		{4, std::string("a\xc3\xa9\0", 4)},
		{6, std::string("a\xc3\xa9\0Z\0", 6)},
		{7, std::string("a\xc3\xa9\xe2\x82\xac\0", 7)},
	};
	for (const cut_case &c : cases) {
		SCOPED_TRACE(c.size);
		stored s = format_into(c.size, "%ls", text);
		// The result stays 6 however small the buffer is, so a caller can detect the cut by
		// comparing it with the size.
		EXPECT_EQ(s.result, 6);
		EXPECT_EQ(s.buffer, c.buffer);
	}
	const char16_t pair[] = {0xd83d, 0xde00, 0};
	stored four = format_into(4, "%ls", pair);
	// Three usable bytes cannot hold the four of the pair, so the text is empty but its length is
	// still counted. Five bytes hold it exactly.
	EXPECT_EQ(four.result, 4);
	EXPECT_EQ(four.buffer[0], '\0');
	stored five = format_into(5, "%ls", pair);
	EXPECT_EQ(five.buffer, std::string("\xf0\x9f\x98\x80\0", 5));
}

TEST(Format, CutOutputOfEightBitTextAndNumbers)
{
	stored three = format_into(3, "abcdef");
	EXPECT_EQ(three.result, 6);
	EXPECT_EQ(three.buffer, std::string("ab\0", 3));
	stored none = format_into(0, "abcdef");
	EXPECT_EQ(none.result, 6);
	// Numbers are cut at any byte, here after the "0x" of "0x1234".
	stored hex = format_into(3, "%#x", 0x1234);
	EXPECT_EQ(hex.result, 6);
	EXPECT_EQ(hex.buffer, std::string("0x\0", 3));
	// With one byte there is room for the terminator only.
	stored one = format_into(1, "%5d", 1);
	EXPECT_EQ(one.result, 5);
	EXPECT_EQ(one.buffer, std::string("\0", 1));
	// A huge field is counted, not written past the buffer.
	stored wide = format_into(8, "%2000000000d", 1);
	EXPECT_EQ(wide.result, 2000000000);
	EXPECT_EQ(wide.buffer, std::string("       \0", 8));
}

TEST(Format, UnsupportedConversionsEndTheOutput)
{
	struct early_case {
		const char *format;
		int32_t result;
		const char *text;
	};
	// Formatting stops at the first conversion that is not understood, and the result is the
	// length up to there. In "%i|%e|%d" the first number and the bar are kept, and "%d" is not
	// reached. A lone '%' at the end, flags or a width before '%', and a third 'h' end the output
	// too.
	const early_case cases[] = {
		{"ab%zucd", 2, "ab"},
		{"100%", 3, "100"},
		{"%%|%-%", 2, "%|"},
		{"%i|%e|%d", 2, "3|"},
		{"x%5%y", 1, "x"},
		{"x%Lf", 1, "x"},
		{"x%hhhd", 1, "x"},
	};
	for (const early_case &c : cases) {
		SCOPED_TRACE(c.format);
		char buffer[32];
		// All the cases get the same three arguments; those a format does not consume are ignored.
		EXPECT_EQ(stub_snprintf(buffer, sizeof(buffer), c.format, 3, 4, 5), c.result);
		EXPECT_STREQ(buffer, c.text);
	}
}

TEST(Format, FourDigitGroups)
{
	// The fifth byte stays NUL so that the digits can be read as a string. The functions get the
	// address just after the last digit and fill in the four places before it, leading zeros
	// included.
	char digits[5] = {};
	emit_four_digits(digits + 4, 7);
	EXPECT_STREQ(digits, "0007");
	emit_four_digits(digits + 4, 9999);
	EXPECT_STREQ(digits, "9999");
	// The carry's reciprocal is exact over the whole range a group can reach.
	for (uint32_t value : {0u, 9999u, 10000u, 123456789u, 1125520955u, 1128869998u}) {
		SCOPED_TRACE(value);
		// The low four digits are stored and the rest is returned for the next group: 123456789
		// stores "6789" and returns 12345.
		EXPECT_EQ(emit_four_digits_carry(digits + 4, value), value / 10000);
		EXPECT_EQ(std::stoul(digits), value % 10000);
	}
	// 7 and 10000 have no common factor, so the steps pass through all 10000 possible digit
	// groups, many times over below 2^22.
	for (uint32_t value = 0; value < 1u << 22; value += 7) {
		if (emit_four_digits_carry(digits + 4, value) != value / 10000 ||
		    uint32_t(std::stoul(digits)) != value % 10000)
			FAIL() << value;
	}
}

// Without '#' on zero hexadecimal values, the conversions agree with the C
// library's for every flag, width and precision.
TEST(Format, AgreesWithTheHostForRandomIntegers)
{
	// A fixed seed makes every run test the same cases, so a failure can be repeated.
	std::mt19937_64 random(5);
	const char conversions[] = "diuoxX";
	for (int i = 0; i < 20000; i++) {
		uint64_t value = random();
		// Uniform 64-bit values nearly all have 19 or 20 digits. Shifting every third one right by
		// 0 to 63 bits brings in short numbers and zeros.
		if (i % 3 == 0)
			value >>= random() % 64;
		char conversion = conversions[random() % 6];
		std::string spec = "%";
		const char flags[] = "-+ #0";
		for (int f = random() % 4; f > 0; f--)
			spec += flags[random() % 5];
		// C leaves '#' undefined with d, i and u, so the host's output could not serve as a
		// reference there. For zero the flag is dropped whatever the conversion.
		if (value == 0 || conversion == 'd' || conversion == 'i' || conversion == 'u')
			spec.erase(std::remove(spec.begin(), spec.end(), '#'), spec.end());
		if (random() % 2)
			spec += std::to_string(random() % 30);
		if (random() % 2)
			spec += "." + std::to_string(random() % 25);
		// The value is passed as 64 bits to both formatters, so the qualifier must be there for
		// the argument to be read whole.
		spec += "ll";
		spec += conversion;
		char expected[128];
		// 128 bytes are ample: the width is at most 29, and 24 digits with a sign or prefix stay
		// below that.
		std::snprintf(expected, sizeof(expected), spec.c_str(), value);
		SCOPED_TRACE(spec + " of " + std::to_string(value));
		ASSERT_EQ(format(spec.c_str(), value), expected);
	}
}

} // namespace
