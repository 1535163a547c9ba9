// Messages with levels and the UTF-8 console writer, on the simulated
// console.
#include "console.h"

#include <gtest/gtest.h>

#include <string>

#include "settings.h"
#include "simfw.h"

namespace {

// Each test gets its own fixture, and so its own simulated firmware with an empty console. The
// settings, message_threshold among them, live outside that object, so they are reset before the
// test and again after it; otherwise the threshold left by one test would decide what the next one
// prints.
class Console : public ::testing::Test {
protected:
	void SetUp() override { reset_settings(); }
	void TearDown() override { reset_settings(); }
	simfw::firmware fw;
};

TEST_F(Console, InformationAtTheInitialThresholdIsTwoWrites)
{
	// The count covers the formatted text alone: 24 bytes with the line feed, but without the
	// level marker, the "EFI stub: " prefix and the added carriage return.
	EXPECT_EQ(log_message(LOG_INFO "Booting Orvik Kernel...\n"), 24);
	ASSERT_EQ(fw.console_pieces().size(), 2u);
	EXPECT_EQ(fw.console_pieces()[0], u"EFI stub: ");
	EXPECT_EQ(fw.console_pieces()[1], u"Booting Orvik Kernel...\r\n");
}

TEST_F(Console, LevelsAgainstThresholds)
{
	struct level_case {
		const char *format;
		int32_t threshold;
		bool printed;
	};
	// A message prints when its level is below the threshold, so level 0 is silent at 0 and
	// appears at 1. LOG_PLAIN text and text without a marker already appear at 0. An octal escape
	// takes at most three digits, so "\0010" is byte 1 followed by the character '0'.
	const level_case cases[] = {
		{LOG_DEBUG "DEBUG: image addr == 0x%lx\n", 7, false},
		{LOG_DEBUG "DEBUG: image addr == 0x%lx\n", 4, false},
		{LOG_DEBUG "DEBUG: image addr == 0x%lx\n", 10, true},
		{LOG_WARNING "WARNING: w %lx\n", 7, true},
		{LOG_WARNING "WARNING: w %lx\n", 4, false},
		{LOG_ERROR "ERROR: e %lx\n", 4, true},
		{"\0010zero %lx\n", 0, false},
		{"\0010zero %lx\n", 1, true},
		{LOG_PLAIN "no level %lx\n", 0, true},
		{LOG_PLAIN "no level %lx\n", -1, false},
		{"plain %lx\n", 0, true},
	};
	for (const level_case &c : cases) {
		// Skipping one character keeps the marker byte out of the trace; the unmarked case merely
		// loses its 'p'.
		SCOPED_TRACE(std::string(c.format + 1) + " at " + std::to_string(c.threshold));
		fw.clear_console();
		message_threshold = c.threshold;
		int32_t result = log_message(c.format, 0x10u);
		// A suppressed message returns 0. The formats here all produce text, so a result other
		// than 0 means it was printed.
		EXPECT_EQ(result != 0, c.printed);
		EXPECT_EQ(!fw.console_pieces().empty(), c.printed);
	}
}

TEST_F(Console, PrefixIsWrittenOnlyForDigitLevels)
{
	struct prefix_case {
		const char *format;
		const char *console;
		int32_t result;
	};
	// Byte 1 counts as a marker only before a valid level. In "\0018rest" the 8 is none, so both
	// bytes stay in the text, no prefix is written and the result is 1 + 5 = 6. The expected
	// literals are split because a hexadecimal escape would otherwise swallow the digit after it.
	const prefix_case cases[] = {
		{LOG_ERROR "ERROR: x\n", "EFI stub: ERROR: x\r\n", 9},
		{LOG_PLAIN "plain\n", "plain\r\n", 6},
		{"\0018rest", "\x01" "8rest", 6},
		{"\0019", "\x01" "9", 2},
		{"\001", "\x01", 1},
		{"none", "none", 4},
	};
	for (const prefix_case &c : cases) {
		SCOPED_TRACE(c.console);
		fw.clear_console();
		EXPECT_EQ(log_message(c.format), c.result);
		EXPECT_EQ(fw.console_text(), c.console);
	}
}

TEST_F(Console, MessagesAreCutAt255Bytes)
{
	std::string exact(255, 'a');
	EXPECT_EQ(log_message("%s", exact.c_str()), 255);
	EXPECT_EQ(fw.console_text(), exact);

	fw.clear_console();
	std::string longer(256, 'b');
	// The limit applies to the text after the marker, and the prefix does not use it up: 255 of
	// the 256 bytes are printed, then the notice, and the result is -1 instead of a count.
	EXPECT_EQ(log_message(LOG_INFO "%s", longer.c_str()), -1);
	EXPECT_EQ(fw.console_text(), "EFI stub: " + std::string(255, 'b') + "[Message truncated]\r\n");

	// 8-bit text may be cut inside a character: its lead byte prints alone.
	fw.clear_console();
	// 253 + 3 bytes make 256, one too many, so the last byte of the three-byte character is lost.
	// The remaining e2 82 is no complete sequence and comes out as one unit per byte.
	std::string cut = std::string(253, 'c') + "\xe2\x82\xac";
	EXPECT_EQ(log_message("%s", cut.c_str()), -1);
	std::u16string expected = std::u16string(253, u'c') + u"\u00e2\u0082" + u"[Message truncated]\r\n";
	std::u16string got;
	for (const std::u16string &piece : fw.console_pieces())
		got += piece;
	EXPECT_EQ(got, expected);
}

TEST_F(Console, CharacterZeroEndsThePrintedText)
{
	// The formatter counts all three bytes, 'a', NUL and 'b', while the console writer takes the
	// NUL as the end of the text.
	EXPECT_EQ(log_message("a%cb", 0), 3);
	EXPECT_EQ(fw.console_text(), "a");
}

TEST_F(Console, OutputStringFailureIsIgnored)
{
	fw.fail_call(simfw::service::OutputString, 0, EFI_DEVICE_ERROR);
	EXPECT_EQ(log_message(LOG_INFO "text\n"), 5);
	// The prefix and the text are both attempted, and the result is still the text's length, so
	// the console's status influences neither.
	EXPECT_EQ(fw.calls(simfw::service::OutputString), 2u);
}

TEST_F(Console, Utf8Decoding)
{
	struct decode_case {
		const char *bytes;
		std::u16string units;
	};
	// A well-formed sequence becomes one unit or a surrogate pair. In anything else each byte is
	// printed as the unit of the same value: overlong forms (c0 80), encoded surrogates (ed a0
	// 80), values above U+10FFFF (f4 90 80 80), stray or missing continuation bytes. A line feed
	// gains a carriage return even where one already precedes it.
	const decode_case cases[] = {
		{"\xc3\xa9", u"\u00e9"},
		{"\xc3" "A", u"\u00c3A"},
		{"\xc0\x80", u"\u00c0\u0080"},
		{"\xe0\x80\xaf", u"\u00e0\u0080\u00af"},
		{"\xed\xa0\x80", u"\u00ed\u00a0\u0080"},
		{"\xf4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},
		{"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
		{"\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},
		{"\xef\xbf\xbd", u"\ufffd"},
		{"\x80\xbf", u"\u0080\u00bf"},
		{"\xf8\x88\x80\x80\x80", u"\u00f8\u0088\u0080\u0080\u0080"},
		{"\xff", u"\u00ff"},
		{"\xe2\x82", u"\u00e2\u0082"},
		{"a\nb", u"a\r\nb"},
		{"a\r\nb", u"a\r\r\nb"},
		{"\x7f\x01", u"\u007f\u0001"},
	};
	for (const decode_case &c : cases) {
		SCOPED_TRACE(c.bytes);
		fw.clear_console();
		console_write_utf8(c.bytes);
		ASSERT_EQ(fw.console_pieces().size(), 1u);
		EXPECT_EQ(fw.console_pieces()[0], c.units);
	}
}

TEST_F(Console, EmptyTextCallsNothing)
{
	console_write_utf8("");
	EXPECT_EQ(fw.calls(simfw::service::OutputString), 0u);
}

TEST_F(Console, LongTextIsWrittenInPieces)
{
	// A piece is closed once it holds 126 units, so 300 become 126 + 126 + 48.
	std::string ascii(300, 'x');
	console_write_utf8(ascii.c_str());
	ASSERT_EQ(fw.console_pieces().size(), 3u);
	EXPECT_EQ(fw.console_pieces()[0].size(), 126u);
	EXPECT_EQ(fw.console_pieces()[1].size(), 126u);
	EXPECT_EQ(fw.console_pieces()[2].size(), 48u);

	// A line feed after 125 units goes with its carriage return: 127 units.
	fw.clear_console();
	// 125 units are still below 126, so one more character is accepted, and it may take two units.
	// The buffer behind a piece therefore has to hold 127 units besides any terminator.
	std::string with_line_feed = std::string(125, 'y') + "\nz";
	console_write_utf8(with_line_feed.c_str());
	ASSERT_EQ(fw.console_pieces().size(), 2u);
	EXPECT_EQ(fw.console_pieces()[0], std::u16string(125, u'y') + u"\r\n");
	EXPECT_EQ(fw.console_pieces()[1], u"z");

	// So does a surrogate pair.
	fw.clear_console();
	std::string with_pair = std::string(125, 'y') + "\xf0\x9f\x98\x80" "z";
	console_write_utf8(with_pair.c_str());
	ASSERT_EQ(fw.console_pieces().size(), 2u);
	EXPECT_EQ(fw.console_pieces()[0], std::u16string(125, u'y') + u"\xd83d\xde00");
}

} // namespace
