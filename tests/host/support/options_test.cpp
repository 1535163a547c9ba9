// The option parser, its token splitter and its list test.
#include "options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings.h"
#include "simfw.h"

namespace {

// Runs kernel command lines through the option parser and compares the global settings afterwards
// with expected values. Those settings outlive a test, so the fixture resets them before and after
// each one. Its simulated firmware supplies the pool for the parser's working copy and records the
// allocation and release, which lets the tests check size, ownership and failure. The splitter,
// whitespace and comma-list helpers work on plain strings, so their tests use no fixture.
class Options : public ::testing::Test {
protected:
	void SetUp() override { reset_settings(); }
	void TearDown() override { reset_settings(); }
	simfw::firmware fw;
};

// A snapshot of the globals that lets one expectation compare them together. It holds only the
// kind of the graphics request, so a resolution has to be checked separately, and efi_list_flag is
// not part of it.
struct settings {
	int32_t threshold;
	uint8_t noinitrd;
	uint8_t novamap;
	uint8_t pci;
	uint32_t graphics_kind;
};

bool operator==(const settings &a, const settings &b)
{
	return a.threshold == b.threshold && a.noinitrd == b.noinitrd && a.novamap == b.novamap &&
	       a.pci == b.pci && a.graphics_kind == b.graphics_kind;
}

// GoogleTest prints both sides of a failed comparison through this. The casts to int matter
// because a uint8_t would be streamed as a character, and a 0 or 1 would be unreadable.
std::ostream &operator<<(std::ostream &out, const settings &s)
{
	return out << "{threshold " << s.threshold << ", noinitrd " << int(s.noinitrd) << ", novamap "
		   << int(s.novamap) << ", pci " << int(s.pci) << ", graphics " << s.graphics_kind << "}";
}

// Fills the struct by position, so the order here must follow the field order. The three flags
// share a type, and swapping two of them would still compile.
settings current_settings()
{
	return {message_threshold, opt_noinitrd, opt_novamap, opt_disable_early_pci_dma,
		graphics_mode_request.kind};
}

// Must agree with reset_settings(), which stores the same 7 and zeros; rows that expect no effect
// compare against this.
constexpr settings initial = {7, 0, 0, 0, 0};

TEST_F(Options, CommandLinesAndTheirSettings)
{
	struct line_case {
		const char *line;
		settings expected;
	};
	// Several rows fix precedence. Between quiet (4) and efi=debug (10) the later one wins, while
	// no_disable_early_pci_dma wins over its opposite in either order within one list. A bare "--"
	// ends parsing, but "--=x" has a value and does not. An unclosed quote takes in the rest of
	// the line, so efi="debug quiet yields the single item "debug quiet", which matches nothing.
	// Byte 0xa0 separates words even as the second half of a UTF-8 character.
	const line_case cases[] = {
		{"", initial},
		{" \t\n ", initial},
		{"root=/dev/vda console=ttyAMA0 nokaslr", initial},
		{"quiet", {4, 0, 0, 0, 0}},
		{"quiet=0", {4, 0, 0, 0, 0}},
		{"quiet efi=debug", {10, 0, 0, 0, 0}},
		{"efi=debug quiet", {4, 0, 0, 0, 0}},
		{"efi=novamap,debug", {10, 0, 1, 0, 0}},
		{"efi=debug,novamap", {10, 0, 1, 0, 0}},
		{"efi=disable_early_pci_dma,no_disable_early_pci_dma", {7, 0, 0, 0, 0}},
		{"efi=no_disable_early_pci_dma,disable_early_pci_dma", {7, 0, 0, 0, 0}},
		{"efi=disable_early_pci_dma efi=nochunk", {7, 0, 0, 1, 0}},
		{"efi=disable_early_pci_dma efi=no_disable_early_pci_dma", {7, 0, 0, 0, 0}},
		{"efi=novamap efi=nochunk", {7, 0, 1, 0, 0}},
		{"efi=NOVAMAP", initial},
		{"efi=novamap=1", initial},
		{"efi", initial},
		{"efi=", initial},
		{"noinitrd=0", {7, 1, 0, 0, 0}},
		{"NOINITRD Quiet", initial},
		{"quiet -- efi=debug", {4, 0, 0, 0, 0}},
		{"--=x efi=debug", {10, 0, 0, 0, 0}},
		{"video=efifb:list", {7, 0, 0, 0, 4}},
		{"video=\"efifb:list\"", {7, 0, 0, 0, 4}},
		{"\"video=efifb:list\"", {7, 0, 0, 0, 4}},
		{"video=efifb:auto video=efifb:list", {7, 0, 0, 0, 4}},
		{"video=vesafb:list video=EFIFB:auto video", initial},
		{"efi=\"debug quiet", initial},
		{"efi=\"debug\" quiet", {4, 0, 0, 0, 0}},
		{"\"efi\"=debug", initial},
		{"=quiet", initial},
		{"x\tquiet", {4, 0, 0, 0, 0}},
		{"x\vquiet", {4, 0, 0, 0, 0}},
		{"x\fquiet", {4, 0, 0, 0, 0}},
		{"x\rquiet", {4, 0, 0, 0, 0}},
		{"x\xa0quiet", {4, 0, 0, 0, 0}},
		{"\xc3\xa0quiet", {4, 0, 0, 0, 0}},
		{"\"a b\" quiet", {4, 0, 0, 0, 0}},
	};
	for (const line_case &c : cases) {
		SCOPED_TRACE(c.line);
		// Each row must start from the initial values, otherwise the 4 left by one "quiet" row
		// would carry into the next.
		reset_settings();
		EXPECT_EQ(parse_command_line_options(c.line), EFI_SUCCESS);
		EXPECT_EQ(current_settings(), c.expected);
	}
	// Every parse freed its working copy.
	EXPECT_EQ(fw.outstanding_pools(), 0u);
}

TEST_F(Options, WorkingCopyIsAPrivatePoolAndTheLineStaysAsItWas)
{
	// Outer blanks, a fully quoted parameter and a quoted value are the places where splitting
	// writes terminators or drops quotes, so parsing the caller's buffer directly would show up in
	// the comparison.
	const char original[] = "  \"video=efifb:1024x768\" efi=\"novamap\" quiet  ";
	char line[sizeof(original)];
	std::memcpy(line, original, sizeof(line));
	ASSERT_EQ(parse_command_line_options(line), EFI_SUCCESS);
	EXPECT_EQ(std::memcmp(line, original, sizeof(line)), 0);
	// These two settings prove that the line really was parsed, since an untouched buffer alone
	// would also result from doing nothing.
	EXPECT_EQ(opt_novamap, 1);
	EXPECT_EQ(graphics_mode_request.horizontal_resolution, 1024u);

	std::vector<simfw::call_record> pools = fw.calls_of(simfw::service::AllocatePool);
	ASSERT_EQ(pools.size(), 1u);
	EXPECT_EQ(pools[0].args[0], EfiLoaderData);
	// The extra byte is for the terminator.
	EXPECT_EQ(pools[0].args[1], std::strlen(original) + 1);
	ASSERT_EQ(fw.calls_of(simfw::service::FreePool).size(), 1u);
	// The address given to FreePool must be the one AllocatePool returned, not a pointer the
	// parser has advanced.
	EXPECT_EQ(fw.calls_of(simfw::service::FreePool)[0].args[0], pools[0].out);
}

TEST_F(Options, EmptyLineStillTakesAOneBytePoolAndNoLineTakesNothing)
{
	EXPECT_EQ(parse_command_line_options(""), EFI_SUCCESS);
	ASSERT_EQ(fw.calls_of(simfw::service::AllocatePool).size(), 1u);
	EXPECT_EQ(fw.calls_of(simfw::service::AllocatePool)[0].args[1], 1u);
	EXPECT_EQ(parse_command_line_options(nullptr), EFI_SUCCESS);
	// The count is still 1 from the empty line, so the null line made no request.
	EXPECT_EQ(fw.calls(simfw::service::AllocatePool), 1u);
	EXPECT_EQ(fw.outstanding_pools(), 0u);
}

TEST_F(Options, RefusedCopyParsesNothing)
{
	// Refuses the first allocation. The parser has to pass that status on, leave the settings
	// alone and free nothing, as it owns no pool.
	fw.fail_call(simfw::service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(parse_command_line_options("quiet noinitrd"), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(current_settings(), initial);
	EXPECT_EQ(fw.calls(simfw::service::FreePool), 0u);
}

TEST_F(Options, OnlyTheFirst1023BytesAreParsed)
{
	// "quiet" cut to "quie" at byte 1023 is no longer the word.
	std::string line = std::string(1018, 'x') + " quiet";
	// 1018 + 1 + 5 makes 1024 bytes, one more than is parsed.
	EXPECT_EQ(parse_command_line_options(line.c_str()), EFI_SUCCESS);
	EXPECT_EQ(message_threshold, 7);
	line = std::string(1017, 'x') + " quiet";
	// 1017 + 1 + 5 makes exactly 1023 bytes, so the whole word survives.
	EXPECT_EQ(parse_command_line_options(line.c_str()), EFI_SUCCESS);
	EXPECT_EQ(message_threshold, 4);
	// A word cut at that point is parsed in its cut form.
	reset_settings();
	// The value starts at byte 1018 (1013 + 1 + 4), which leaves 5 bytes before the cut:
	// "debugger" becomes "debug" and matches.
	line = std::string(1013, 'x') + " efi=debugger";
	EXPECT_EQ(parse_command_line_options(line.c_str()), EFI_SUCCESS);
	EXPECT_EQ(message_threshold, 10);
	EXPECT_EQ(fw.calls_of(simfw::service::AllocatePool).back().args[1], 1024u);
}

TEST(SplitNextParam, TokensNamesAndValues)
{
	struct split_case {
		const char *text;
		const char *name;
		const char *value; // null: none
		const char *rest;
	};
	// An equals sign in first position belongs to the name, so "=a=b" splits at the second one. A
	// quote is dropped only at the start of the name or value and at the end of the token;
	// elsewhere it stays but still keeps blanks from splitting. The last text is written as two
	// literals because a following b would be read as part of the hex escape.
	const split_case cases[] = {
		{"name", "name", nullptr, ""},
		{"name=value rest", "name", "value", "rest"},
		{"name=value   rest", "name", "value", "rest"},
		{"name= rest", "name", "", "rest"},
		{"a=b=c", "a", "b=c", ""},
		{"=a=b", "=a", "b", ""},
		{"=quiet", "=quiet", nullptr, ""},
		{"\"a b\"=c d", "a b\"", "c", "d"},
		{"\"a b=c\" d", "a b", "c", "d"},
		{"a=\"b c\" d", "a", "b c", "d"},
		{"a=\"b c d", "a", "b c d", ""},
		{"a=\"\" b", "a", "", "b"},
		{"\"\" b", "", nullptr, "b"},
		{"\"", "", nullptr, ""},
		{"a\"b c\"d e", "a\"b c\"d", nullptr, "e"},
		{"a=b\"c d\" e", "a", "b\"c d\"", "e"},
		{"\"a=\"b\" c", "a", "b\" c", ""},
		{"a\xa0" "b", "a", nullptr, "b"},
	};
	for (const split_case &c : cases) {
		SCOPED_TRACE(c.text);
		// The splitter writes terminators into its input, so it needs a writable copy. The name,
		// value and rest point into that copy, which must live until the checks are done.
		std::string text = c.text;
		char *name;
		char *value;
		char *rest = split_next_param(text.data(), &name, &value);
		EXPECT_STREQ(name, c.name);
		// A missing equals sign gives a null value, whereas "name=" gives an empty string; the
		// parser's callers can tell the two apart.
		if (c.value == nullptr)
			EXPECT_EQ(value, nullptr);
		else
			EXPECT_STREQ(value, c.value);
		EXPECT_STREQ(rest, c.rest);
	}
}

TEST(SkipWhitespace, StopsAtTheFirstOtherCharacter)
{
	char text[] = " \t\n\v\f\r\xa0x ";
	// Seven separators precede the x, the last being byte 0xa0.
	EXPECT_EQ(skip_whitespace(text), text + 7);
	char empty[] = "  ";
	// With nothing else in the string, the result is the terminator.
	EXPECT_EQ(skip_whitespace(empty), empty + 2);
	char none[] = "\x85y";
	EXPECT_EQ(skip_whitespace(none), none);
}

TEST(CommaList, ItemsMatchExactly)
{
	struct list_case {
		const char *list;
		const char *item;
		int found;
	};
	// Items are compared whole and case-sensitively. Empty items between commas are passed over,
	// and a longer item that merely ends in the wanted text, such as the no_ form, is not a match.
	const list_case cases[] = {
		{"", "debug", 0},
		{"debug", "debug", 1},
		{"a,debug", "debug", 1},
		{"debug,a", "debug", 1},
		{"a,,debug,", "debug", 1},
		{"debugger", "debug", 0},
		{"debu", "debug", 0},
		{"xdebug", "debug", 0},
		{"no_disable_early_pci_dma", "disable_early_pci_dma", 0},
		{"DEBUG", "debug", 0},
		{"debug=1", "debug", 0},
	};
	for (const list_case &c : cases) {
		SCOPED_TRACE(std::string(c.list) + " / " + c.item);
		EXPECT_EQ(comma_list_has_item(c.list, c.item), c.found);
	}
}

TEST_F(Options, EfiListFlagStaysClear)
{
	EXPECT_EQ(efi_list_flag_is_clear(), 1);
	// Set by hand so that the two parses can be told apart: "efi" without a value leaves the flag
	// as it is, and a parameter with a value clears it.
	efi_list_flag = 1;
	EXPECT_EQ(efi_list_flag_is_clear(), 0);
	ASSERT_EQ(parse_command_line_options("efi"), EFI_SUCCESS);
	EXPECT_EQ(efi_list_flag_is_clear(), 0);
	ASSERT_EQ(parse_command_line_options("efi=nochunk"), EFI_SUCCESS);
	EXPECT_EQ(efi_list_flag_is_clear(), 1);
}

} // namespace
