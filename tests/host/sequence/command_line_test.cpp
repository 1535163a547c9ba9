// The command line from the load options: conversion, the 1024-byte cut,
// the measurement of the raw options, and the parse.
#include <cstring>

#include "console.h"
#include "doubles.h"
#include "options.h"
#include "sequence.h"

using simfw::service;

namespace {

// The base class resets the doubles and settings before each test, so a test installs only what it
// needs. convert() covers the tests of the text itself; the tests of failures and of the parse
// call the stub directly, because they check the status and the output pointer.
class command_line : public sequence_test {
protected:
	// Converts options (plus extra_bytes after them); returns the text and
	// stores its allocation size.
	std::string convert(const std::u16string &options, uint32_t extra_bytes = 0)
	{
		// Each call takes a fresh pool of exactly the options' size, so a loop can convert row
		// after row without one row's options reaching the next.
		install_loaded_image(fw, options, extra_bytes);
		// The size is spoiled first, so a value left by an earlier conversion cannot pass for this
		// one's.
		allocation_size = -1;
		char *text = load_options_to_utf8(&loaded_image, &allocation_size);
		// A fatal assertion cannot be used in a function that returns a value. The failure is
		// recorded here, and the return below keeps std::string from being built from a null
		// pointer.
		EXPECT_NE(text, nullptr);
		if (text == nullptr)
			return "<none>";
		EXPECT_TRUE(fw.is_live_pool(text));
		EXPECT_EQ(fw.pool_type(text), EfiLoaderData);
		// The std::string takes the bytes up to the first NUL, so a text that lacks its terminator
		// or ends early shows up in the caller's comparison.
		return text;
	}
	// What load_options_to_utf8 reported last: the bytes of the text and its NUL, so 1 for an
	// empty text.
	int32_t allocation_size = -1;
};

std::u16string repeat(char16_t unit, size_t count) { return std::u16string(count, unit); }
std::string repeat8(char c, size_t count) { return std::string(count, c); }

struct conversion_case {
	const char *name;
	std::u16string options;
	std::string text;
};

TEST_F(command_line, converts_up_to_the_first_line_feed_or_nul)
{
	// Options that hold a NUL are given an explicit length, since a plain literal would end at it.
	// Some literals are split because a hex escape takes in each hex digit that follows: "\xac5"
	// would be one escape. The pair d83d de00 is 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which
	// takes the four bytes f0 9f 98 80. A surrogate without its partner becomes U+FFFD, the bytes
	// ef bf bd, unless the options end right after a high one.
	const conversion_case cases[] = {
		{"plain", u"console=ttyAMA0 quiet", "console=ttyAMA0 quiet"},
		{"line feed ends it", u"root=/dev/vda\ninitrd=x", "root=/dev/vda"},
		{"NUL ends it", std::u16string(u"abc\0def", 7), "abc"},
		{"trailing NUL", std::u16string(u"abc\0", 4), "abc"},
		{"two-byte character", u"caf\u00e9", "caf\xc3\xa9"},
		{"three-byte character", u"\u20ac5", "\xe2\x82\xac" "5"},
		{"surrogate pair", u"\xd83d\xde00!", "\xf0\x9f\x98\x80!"},
		{"lone low surrogate", u"a\xde00", "a\xef\xbf\xbd"},
		{"high surrogate without its low one", u"\xd83d" "A", "\xef\xbf\xbd" "A"},
		{"high surrogate in the last unit is dropped", u"ab\xd83d", "ab"},
	};
	for (const conversion_case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(convert(c.options), c.text);
		// The size counts UTF-8 bytes, not UTF-16 units: the four units of the "two-byte
		// character" row become five bytes, so 6 with the NUL.
		EXPECT_EQ(allocation_size, int32_t(c.text.size() + 1));
		EXPECT_EQ(fw.console_text(), "");
	}
}

TEST_F(command_line, no_options_give_the_empty_string_and_no_measurement)
{
	// With the protocol in place a measurement would be recorded, so an empty call list means that
	// none was attempted.
	install_tcg2(fw);
	EXPECT_EQ(convert(u""), "");
	EXPECT_EQ(allocation_size, 1);
	EXPECT_TRUE(tcg2.calls.empty());
	EXPECT_EQ(fw.calls(service::LocateProtocol), 0u);

	// One byte is no UTF-16 unit, but it is measured.
	EXPECT_EQ(convert(u"", 1), "");
	ASSERT_EQ(tcg2.calls.size(), 1u);
	EXPECT_EQ(tcg2.calls[0].length, 1u);
}

TEST_F(command_line, options_without_an_address_are_empty_and_not_measured)
{
	install_tcg2(fw);
	// Empty options leave LoadOptions null. Setting the size afterwards gives the mismatch under
	// test: 20 bytes announced and no address to read them from.
	install_loaded_image(fw, u"");
	loaded_image.LoadOptionsSize = 20;
	char *text = load_options_to_utf8(&loaded_image, &allocation_size);
	ASSERT_NE(text, nullptr);
	EXPECT_STREQ(text, "");
	EXPECT_TRUE(tcg2.calls.empty());
}

TEST_F(command_line, every_raw_byte_is_measured_before_the_conversion)
{
	install_tcg2(fw);
	EXPECT_EQ(convert(u"quiet\nafter", 1), "quiet");
	ASSERT_EQ(tcg2.calls.size(), 1u);
	// The measured address is that of the raw options, not of the converted text, and the length
	// takes in what follows the line feed although the text stops before it.
	EXPECT_EQ(tcg2.calls[0].address, reinterpret_cast<uintptr_t>(loaded_image.LoadOptions));
	EXPECT_EQ(tcg2.calls[0].length, 23u); // 11 units and the odd byte
	// The double copies as many bytes as the event's first word announces, so this checks that
	// word too.
	EXPECT_EQ(tcg2.calls[0].event.size(), 52u);
}

struct cut_case {
	const char *name;
	std::u16string options;
	std::string text; // what remains
	int cut;	  // the reported count, or -1 for no message
};

TEST_F(command_line, a_text_reaching_1024_bytes_is_cut_before_the_last_white_space_outside_quotes)
{
	const std::string x500 = repeat8('x', 500);
	// A text of 1023 bytes and its NUL just fill 1024. From 1024 bytes on, the text ends before
	// the last white space outside quotes, or at 0 if there is none. In the third row the spaces
	// are bytes 5 and 12 and the text would be 1033 bytes long, so 12 bytes remain. In the fifth,
	// 500 + 1 + 522 = 1023 bytes precede the space that reaches the limit, so all of them stay. A
	// character that begins at byte 1022 and crosses the limit is never split.
	const cut_case cases[] = {
		{"1023 bytes stay whole", repeat(u'a', 1023), repeat8('a', 1023), -1},
		{"1024 bytes without white space become empty", repeat(u'a', 1024), "", 0},
		{"cut at the last space", u"first second " + repeat(u'y', 1020), "first second", 12},
		{"a tab counts as white space", u"abcde\t" + repeat(u'y', 1020), "abcde", 5},
		{"the white space that reaches the limit is the cut point",
		 repeat(u'x', 500) + u" " + repeat(u'x', 522) + u" zz", x500 + " " + repeat8('x', 522), 1023},
		{"white space inside quotes is passed over",
		 u"a b=\"" + repeat(u'q', 600) + u" " + repeat(u'q', 600) + u"\"", "a", 1},
		{"an unmatched quote makes later white space quoted",
		 u"a \"b " + repeat(u'c', 1100), "a", 1},
		{"a two-byte character from 1022 to 1024", u"abcde " + repeat(u'x', 1016) + u"\u00e9", "abcde", 5},
		{"a three-byte character from 1022 to 1025", u"abcde " + repeat(u'x', 1016) + u"\u20ac", "abcde", 5},
		{"U+00A0 is no cut point", u"abcde\u00a0" + repeat(u'x', 1020), "", 0},
	};
	for (const cut_case &c : cases) {
		SCOPED_TRACE(c.name);
		// The console collects text across conversions, so without this a row would also see the
		// messages of the rows before it.
		fw.clear_console();
		EXPECT_EQ(convert(c.options), c.text);
		EXPECT_EQ(allocation_size, int32_t(c.text.size() + 1));
		// A cut to 0 bytes is still reported, which is why a row without a message needs -1 and
		// not 0.
		std::string message = c.cut < 0 ? ""
						 : "EFI stub: ERROR: Command line is too long: truncated to " +
							   std::to_string(c.cut) + " bytes\r\n";
		EXPECT_EQ(fw.console_text(), message);
	}
}

TEST_F(command_line, a_failed_pool_for_the_text_gives_out_of_resources)
{
	install_loaded_image(fw, u"quiet");
	// The pool that install_loaded_image takes directly from the firmware is not counted as a
	// service call, so call 1 is the one for the text.
	fw.fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
	// A marker that no allocation returns: if it is still there afterwards, the failing call did
	// not write its output.
	char *text = reinterpret_cast<char *>(1);
	EXPECT_EQ(fetch_and_parse_command_line(&loaded_image, &text), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(text, reinterpret_cast<char *>(1));
	// "quiet" would have lowered the threshold to 4, so 7 shows that nothing was parsed.
	EXPECT_EQ(message_threshold, 7);
	EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n");
}

TEST_F(command_line, the_text_is_parsed_and_kept)
{
	install_loaded_image(fw, u"console=ttyAMA0 quiet efi=novamap");
	// Taken after the options are installed, so their pool belongs to the baseline and the one
	// extra pool below is the text. The parser's copy must be gone by then.
	uint32_t pools = fw.outstanding_pools();
	char *text = nullptr;
	ASSERT_EQ(fetch_and_parse_command_line(&loaded_image, &text), EFI_SUCCESS);
	EXPECT_STREQ(text, "console=ttyAMA0 quiet efi=novamap");
	EXPECT_TRUE(fw.is_live_pool(text));
	EXPECT_EQ(fw.outstanding_pools(), pools + 1);
	EXPECT_EQ(message_threshold, 4);
	EXPECT_EQ(opt_novamap, 1);
	EXPECT_EQ(fw.calls(service::AllocatePool), 2u); // the text, the parser's copy
}

TEST_F(command_line, an_empty_text_parses_the_default_and_then_itself)
{
	install_loaded_image(fw, u"");
	char *text = nullptr;
	ASSERT_EQ(fetch_and_parse_command_line(&loaded_image, &text), EFI_SUCCESS);
	EXPECT_STREQ(text, "");
	EXPECT_EQ(fw.calls(service::AllocatePool), 3u); // the text and two parser copies
	EXPECT_EQ(message_threshold, 7);
}

// Pool 1 is the text. With empty options, pool 2 is the copy for the built-in default and pool 3
// the copy for the empty text. With other options the default is not parsed, so pool 2 is already
// the copy of the text.
struct parse_failure_case {
	const char *name;
	const char16_t *options;
	uint32_t failing_pool; // which AllocatePool call fails
};

class command_line_parse_failure : public command_line,
				   public ::testing::WithParamInterface<parse_failure_case> {};

TEST_P(command_line_parse_failure, frees_the_text_and_returns_the_parser_status)
{
	const parse_failure_case &c = GetParam();
	install_loaded_image(fw, c.options);
	uint32_t pools = fw.outstanding_pools();
	fw.fail_call(service::AllocatePool, c.failing_pool, EFI_OUT_OF_RESOURCES);
	char *text = nullptr;
	EXPECT_EQ(fetch_and_parse_command_line(&loaded_image, &text), EFI_OUT_OF_RESOURCES);
	// The caller gets no pointer on failure, so the function itself has to free the text; the
	// unchanged pool count below shows that it did.
	EXPECT_EQ(text, nullptr);
	EXPECT_EQ(fw.outstanding_pools(), pools);
	// In the "quiet" row this shows that the copy is taken before an option takes effect.
	EXPECT_EQ(message_threshold, 7);
	EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to parse options\r\n");
}

INSTANTIATE_TEST_SUITE_P(cases, command_line_parse_failure,
			 ::testing::Values(parse_failure_case{"default", u"", 2},
					   parse_failure_case{"empty_text", u"", 3},
					   parse_failure_case{"text", u"quiet", 2}),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
