// The graphics step: the adapter choice, each request kind, the mode list
// with its key wait, the mode change and what every path gives back.
#include <memory>

#include "console.h"
#include "devices.h"
#include "fixture.h"
#include "graphics_request.h"

using simfw::graphics_adapter;
using simfw::graphics_mode;
using simfw::service;

namespace {

const EFI_GUID graphics_guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
const EFI_GUID display_guid = DISPLAY_INFO_TABLE_GUID;

constexpr uint32_t rgb = PixelRedGreenBlueReserved8BitPerColor;
constexpr uint32_t bgr = PixelBlueGreenRedReserved8BitPerColor;
constexpr uint32_t bitmask = PixelBitMask;
constexpr uint32_t blt = PixelBltOnly;
constexpr EFI_PIXEL_BITMASK masks_565 = {0xf800, 0x07e0, 0x001f, 0};
// Without a reserved mask the highest bit used is 23, so the depth is 24; the reserved byte of the
// next constant extends the span to bit 31.
constexpr EFI_PIXEL_BITMASK masks_888 = {0xff0000, 0x00ff00, 0x0000ff, 0};	     // 24 bits
constexpr EFI_PIXEL_BITMASK masks_8888 = {0xff0000, 0x00ff00, 0x0000ff, 0xff000000}; // 32 bits

// Three modes as the emulated board's frame buffer offers them.
std::vector<graphics_mode> three_modes()
{
	return {{640, 480, bgr}, {800, 600, bgr}, {1024, 768, bgr}};
}

// Drives the graphics step against simulated adapters. A test adds its adapters in handle order,
// sets a request if it wants one, arms failures and then calls apply(); the expectations below
// read the record and the pool count that apply() stores.
class graphics_step : public devices_test {
protected:
	graphics_adapter &add(std::vector<graphics_mode> modes, uint32_t current, bool tagged,
			      uint64_t frame_buffer = 0x80000000)
	{
		// Adapters are held by pointer so that the returned reference stays valid when a later
		// add() makes the vector grow.
		adapters.push_back(std::make_unique<graphics_adapter>(fw, std::move(modes), current, tagged, frame_buffer));
		return *adapters.back();
	}

	// The probe, the record and the step, as the preparation sequence runs
	// them.
	EFI_STATUS apply()
	{
		UINTN size = 0;
		// The probe passes no buffer, so it fails with EFI_BUFFER_TOO_SMALL and leaves the needed
		// size in size. It is the first LocateHandle call, which makes the step's own search
		// number 2 for the tests that fail or hook it.
		EFI_STATUS probe = fw.system_table()->BootServices->LocateHandle(ByProtocol, &graphics_guid, nullptr,
										 &size, nullptr);
		EXPECT_EQ(probe, EFI_BUFFER_TOO_SMALL);
		record = create_display_info_table();
		EXPECT_NE(record, nullptr);
		// Counted after the record is created, so the record is part of the number and a step that
		// cleans up returns to exactly this value.
		pools_before = fw.outstanding_pools();
		return apply_graphics_mode_request(record, &graphics_guid, size);
	}

	// The record describes mode number of the adapter, whose frame buffer
	// is at base and whose lines are as wide as the mode.
	void expect_record_describes(const graphics_mode &m, uint64_t base = 0x80000000)
	{
		ASSERT_EQ(m.format, bgr) << "only bgr modes are described here";
		// Expected values follow from 4 bytes per pixel: 1024x768 gives lines of 4096 bytes and a
		// frame of 3145728. A base above 4 GiB turns the last field from 1 into 3.
		expected_display e = {uint16_t(m.width), uint16_t(m.height), 32, base, m.width * 4 * m.height,
				      uint16_t(m.width * 4), {8, 16, 8, 8, 8, 0, 8, 24}, base >> 32 ? 3u : 1u};
		EXPECT_EQ(bytes_of(record), display_bytes(e));
	}

	// Only the record remains: the handle buffer and every mode
	// information are given back.
	void expect_only_the_record_held()
	{
		EXPECT_EQ(fw.outstanding_pools(), pools_before);
		EXPECT_EQ(fw.outstanding_pool_bytes(), 64u);
		EXPECT_EQ(fw.calls(service::AllocatePool), 2u); // the record's and the buffer's
	}

	// The second argument is the mode number or, for a resolution request, the width. The defaults
	// of format -1 and depth 0 accept every format and depth.
	void request(uint32_t kind, uint32_t number = 0, uint32_t height = 0, int32_t format = -1, uint8_t depth = 0)
	{
		graphics_mode_request = {kind, {number}, height, format, depth};
	}

	// Destroyed before the firmware they were built on, since members of a derived class go before
	// those of its base.
	std::vector<std::unique_ptr<graphics_adapter>> adapters;
	display_info_table *record = nullptr;
	uint32_t pools_before = 0;
};

// The adapter choice.

TEST_F(graphics_step, the_first_usable_adapter_with_the_console_tag_is_described)
{
	// Both adapters can show 1024x768, so the frame buffer base is what tells which one the record
	// describes. The untagged one comes first to prove that the tag outweighs the order.
	graphics_adapter &untagged = add({{1024, 768, bgr}}, 0, false, 0x70000000);
	graphics_adapter &tagged = add(three_modes(), 1, true);
	request(graphics_request_auto);
	EXPECT_EQ(apply(), EFI_SUCCESS);
	expect_record_describes({1024, 768, bgr});
	// The tagged adapter was changed, the untagged one not even asked.
	EXPECT_EQ(tagged.sets, std::vector<uint32_t>{2});
	EXPECT_TRUE(untagged.queries.empty());
	EXPECT_TRUE(untagged.sets.empty());
	expect_only_the_record_held();
}

// The first adapter is skipped for its blt-only mode, and the second is taken before the equally
// usable third. The bases differ so that the record identifies the choice.
TEST_F(graphics_step, without_a_tag_the_first_usable_adapter_is_described)
{
	add({{1024, 768, blt}}, 0, false, 0x60000000);
	add({{800, 600, bgr}}, 0, false, 0x70000000);
	add({{640, 480, bgr}}, 0, false, 0x80000000);
	EXPECT_EQ(apply(), EFI_SUCCESS);
	expect_record_describes({800, 600, bgr}, 0x70000000);
	expect_only_the_record_held();
}

TEST_F(graphics_step, a_tagged_adapter_whose_current_mode_is_blt_only_is_never_taken)
{
	// The usable mode 1 does not help this adapter: the current mode alone decides whether it can
	// be chosen, and the tag does not override that.
	add({{1024, 768, blt}, {800, 600, bgr}}, 0, true, 0x60000000);
	add({{640, 480, bgr}}, 0, false, 0x70000000);
	EXPECT_EQ(apply(), EFI_SUCCESS);
	expect_record_describes({640, 480, bgr}, 0x70000000);
}

TEST_F(graphics_step, only_unusable_adapters_give_not_found_and_leave_the_record_zero)
{
	add({{1024, 768, blt}}, 0, true);
	// Format 4 lies just past PixelBltOnly, the last defined format, and makes an adapter as
	// unusable as blt does.
	add({{1024, 768, 4}}, 0, false);
	EXPECT_EQ(apply(), EFI_NOT_FOUND);
	EXPECT_EQ(bytes_of(record), (std::array<uint8_t, 64>{}));
	expect_only_the_record_held();
}

TEST_F(graphics_step, a_handle_whose_protocol_cannot_be_had_is_passed_over)
{
	add({{1024, 768, bgr}}, 0, true, 0x60000000);
	add({{640, 480, bgr}}, 0, false, 0x70000000);
	// The first HandleProtocol call is for the tagged adapter, so the choice has to fall on the
	// untagged one behind it.
	fw.fail_call(service::HandleProtocol, 1, EFI_UNSUPPORTED);
	EXPECT_EQ(apply(), EFI_SUCCESS);
	expect_record_describes({640, 480, bgr}, 0x70000000);
}

TEST_F(graphics_step, no_pool_for_the_handle_buffer_returns_its_status_and_does_nothing_else)
{
	// The steps of apply() are written out here because the failure must be armed after the record
	// has its pool; armed earlier, it would hit the record's allocation.
	add(three_modes(), 1, true);
	UINTN size = 0;
	fw.system_table()->BootServices->LocateHandle(ByProtocol, &graphics_guid, nullptr, &size, nullptr);
	record = create_display_info_table();
	fw.fail_call(service::AllocatePool, 0, EFI_OUT_OF_RESOURCES);
	uint32_t located = fw.calls(service::LocateHandle);
	EXPECT_EQ(apply_graphics_mode_request(record, &graphics_guid, size), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(fw.calls(service::LocateHandle), located);
	// The one pool left is the record.
	EXPECT_EQ(fw.outstanding_pools(), 1u);
}

TEST_F(graphics_step, a_failed_handle_search_returns_its_status_with_the_buffer_freed)
{
	add(three_modes(), 1, true);
	fw.fail_call(service::LocateHandle, 2, EFI_DEVICE_ERROR);
	EXPECT_EQ(apply(), EFI_DEVICE_ERROR);
	expect_only_the_record_held();
	EXPECT_EQ(bytes_of(record), (std::array<uint8_t, 64>{}));
}

TEST_F(graphics_step, more_handles_than_the_probe_counted_fail_the_search)
{
	// The probe sized the buffer for one handle. The hook adds a second adapter just before the
	// search, which then needs more room; the step returns that status and does not try again with
	// a larger buffer.
	add(three_modes(), 1, true);
	// An adapter that appears between the probe and the search.
	fw.on_call(service::LocateHandle, 2, [&] { add({{640, 480, bgr}}, 0, false); });
	EXPECT_EQ(apply(), EFI_BUFFER_TOO_SMALL);
	expect_only_the_record_held();
}

// No request, and requests of a mode number.

TEST_F(graphics_step, no_request_leaves_the_mode_alone_and_describes_it)
{
	graphics_adapter &a = add(three_modes(), 1, true);
	EXPECT_EQ(apply(), EFI_SUCCESS);
	EXPECT_TRUE(a.queries.empty());
	EXPECT_TRUE(a.sets.empty());
	expect_record_describes({800, 600, bgr});
	EXPECT_EQ(fw.console_text(), "");
}

TEST_F(graphics_step, an_unknown_request_kind_does_nothing)
{
	graphics_adapter &a = add(three_modes(), 1, true);
	// Mode 2 exists and differs from the current one, so treating kind 9 as a mode number would
	// show up in the adapter's sets.
	request(9, 2);
	EXPECT_EQ(apply(), EFI_SUCCESS);
	EXPECT_TRUE(a.queries.empty());
	EXPECT_TRUE(a.sets.empty());
}

// One requested number with its outcome. A set_to of 1 means no change, because mode 1 is current
// in each row.
struct number_case {
	const char *name;
	uint32_t number;
	uint32_t set_to; // the mode the adapter ends in
	bool queried;
	const char *message;
};

class graphics_mode_number : public graphics_step, public ::testing::WithParamInterface<number_case> {};

TEST_P(graphics_mode_number, changes_to_a_usable_other_mode_only)
{
	const number_case &c = GetParam();
	std::vector<graphics_mode> modes = three_modes();
	// Two modes that must be refused join the usual three: number 3 is blt-only, and number 4
	// fails its query. That makes five modes, so 5 is the first number out of range.
	modes.push_back({1280, 1024, blt});
	modes.push_back({1600, 1200, bgr, {}, 0, true});
	graphics_adapter &a = add(modes, 1, true);
	request(graphics_request_mode_number, c.number);
	// A refused request is no error for the caller: the step prints its message, keeps the mode,
	// and still fills the record.
	EXPECT_EQ(apply(), EFI_SUCCESS);
	EXPECT_EQ(a.current(), c.set_to);
	EXPECT_EQ(a.sets, c.set_to == 1 ? std::vector<uint32_t>{} : std::vector<uint32_t>{c.set_to});
	EXPECT_EQ(a.queries, c.queried ? std::vector<uint32_t>{c.number} : std::vector<uint32_t>{});
	EXPECT_EQ(console(), c.message);
	expect_record_describes(modes[c.set_to]);
	expect_only_the_record_held();
}

// The numbers are checked in stages. The current mode needs no work, and a number past the end is
// refused before it is queried; number 3 and number 4 pass the range check, so they are queried
// and fail on the answer.
INSTANTIATE_TEST_SUITE_P(
	cases, graphics_mode_number,
	::testing::Values(number_case{"another_mode", 2, 2, true, ""}, number_case{"the_current_mode", 1, 1, false, ""},
			  number_case{"max_mode", 5, 1, false, "EFI stub: ERROR: Requested mode is invalid\n"},
			  number_case{"far_past_max_mode", 0xffffffff, 1, false,
				      "EFI stub: ERROR: Requested mode is invalid\n"},
			  number_case{"blt_only", 3, 1, true, "EFI stub: ERROR: Invalid PixelFormat\n"},
			  number_case{"query_fails", 4, 1, true, "EFI stub: ERROR: Couldn't get mode information\n"}),
	[](const auto &info) { return std::string(info.param.name); });

// Requests of a resolution.

TEST_F(graphics_step, a_resolution_the_current_mode_has_keeps_it_without_asking_other_modes)
{
	// Mode 0 has the same resolution, yet mode 2 stays, because the current mode is compared
	// before the search through the others begins.
	graphics_adapter &a = add({{800, 600, bgr}, {640, 480, bgr}, {800, 600, bgr}}, 2, true);
	request(graphics_request_resolution, 800, 600);
	EXPECT_EQ(apply(), EFI_SUCCESS);
	EXPECT_TRUE(a.queries.empty());
	EXPECT_TRUE(a.sets.empty());
	EXPECT_EQ(a.current(), 2u);
}

TEST_F(graphics_step, a_resolution_takes_the_first_usable_answering_mode_that_has_it)
{
	// Modes 1 and 2 have the right size but are blt-only and unanswering. Mode 3 ends the search,
	// so mode 4 is not queried. The line of 1088 pixels, 4352 bytes, tells mode 3 from mode 4,
	// whose lines would take 4096.
	graphics_adapter &a = add({{640, 480, bgr},
				   {1024, 768, blt},
				   {1024, 768, bgr, {}, 0, true},
				   {1024, 768, bgr, {}, 1088},
				   {1024, 768, bgr}},
				  0, true);
	request(graphics_request_resolution, 1024, 768);
	EXPECT_EQ(apply(), EFI_SUCCESS);
	EXPECT_EQ(a.queries, (std::vector<uint32_t>{1, 2, 3}));
	EXPECT_EQ(a.sets, std::vector<uint32_t>{3});
	EXPECT_EQ(record->line_bytes, 1088 * 4);
	expect_only_the_record_held();
}

struct resolution_case {
	const char *name;
	int32_t format;
	uint8_t depth;
	uint32_t chosen; // 0: none matched, the current mode stays
};

class graphics_resolution : public graphics_step, public ::testing::WithParamInterface<resolution_case> {};

// Mode 0 is current; modes 1 to 4 all have 800x600: a 24-bit and a 32-bit
// bit mask, rgb and bgr.
TEST_P(graphics_resolution, matches_format_and_mode_depth)
{
	const resolution_case &c = GetParam();
	graphics_adapter &a = add({{640, 480, bgr},
				   {800, 600, bitmask, masks_888},
				   {800, 600, bitmask, masks_8888},
				   {800, 600, rgb},
				   {800, 600, bgr}},
				  0, true);
	request(graphics_request_resolution, 800, 600, c.format, c.depth);
	EXPECT_EQ(apply(), EFI_SUCCESS);
	EXPECT_EQ(a.current(), c.chosen);
	EXPECT_EQ(console(), c.chosen == 0 ? "EFI stub: ERROR: Couldn't find requested mode\n" : "");
}

// Format and depth must both match, and the lowest matching number wins. Depth 32 passes over mode
// 1, whose masks span 24 bits, and takes mode 2. Format 0 means rgb and takes mode 3, as bit masks
// do not count as rgb whatever their layout; rgb with depth 24 finds nothing, since rgb has depth
// 32.
INSTANTIATE_TEST_SUITE_P(cases, graphics_resolution,
			 ::testing::Values(resolution_case{"any", -1, 0, 1}, resolution_case{"depth_24", -1, 24, 1},
					   resolution_case{"depth_32_spans_32_bits", -1, 32, 2},
					   resolution_case{"rgb_is_never_a_bit_mask", 0, 0, 3},
					   resolution_case{"bgr", 1, 0, 4}, resolution_case{"bgr_depth_32", 1, 32, 4},
					   resolution_case{"depth_16_matches_none", -1, 16, 0},
					   resolution_case{"rgb_depth_24_matches_none", 0, 24, 0}),
			 [](const auto &info) { return std::string(info.param.name); });

// Requests of the best mode.

struct auto_case {
	const char *name;
	std::vector<graphics_mode> modes;
	uint32_t current;
	uint32_t chosen;
};

class graphics_auto : public graphics_step, public ::testing::WithParamInterface<auto_case> {};

// The current mode is the starting candidate, and another replaces it only when strictly better,
// by area first and then by depth. This is why the current mode survives a tie even against a
// lower number.
TEST_P(graphics_auto, takes_the_largest_area_then_depth_and_keeps_the_earlier_on_a_tie)
{
	const auto_case &c = GetParam();
	graphics_adapter &a = add(c.modes, c.current, true);
	request(graphics_request_auto);
	EXPECT_EQ(apply(), EFI_SUCCESS);
	EXPECT_EQ(a.current(), c.chosen);
	EXPECT_EQ(a.sets, c.chosen == c.current ? std::vector<uint32_t>{} : std::vector<uint32_t>{c.chosen});
	// Every mode but the current one was asked once.
	EXPECT_EQ(a.queries.size(), c.modes.size() - 1);
	expect_only_the_record_held();
}

// 1024x768 and 768x1024 both have 786432 pixels, which makes the ties. In the depth rows the areas
// are equal and the masks decide, 24 bits against 16. In the last row modes 1 and 2 are larger but
// cannot be used, so 800x600 with 480000 pixels beats the current 307200.
INSTANTIATE_TEST_SUITE_P(
	cases, graphics_auto,
	::testing::Values(
		auto_case{"largest", three_modes(), 0, 2},
		auto_case{"equal_area_and_depth_takes_the_lower_number",
			  {{640, 480, bgr}, {1024, 768, rgb}, {768, 1024, bgr}}, 0, 1},
		auto_case{"the_current_mode_wins_a_full_tie", {{640, 480, bgr}, {1024, 768, rgb}, {768, 1024, bgr}}, 2, 2},
		auto_case{"area_beats_depth", {{1024, 768, bgr}, {1280, 1024, bitmask, masks_565}}, 0, 1},
		auto_case{"equal_area_larger_depth_wins", {{800, 600, bitmask, masks_565}, {800, 600, bitmask, masks_888}}, 0, 1},
		auto_case{"smaller_depth_on_equal_area_loses", {{800, 600, bitmask, masks_888}, {800, 600, bitmask, masks_565}}, 0, 0},
		auto_case{"unusable_and_unanswered_modes_are_passed_over",
			  {{640, 480, bgr}, {4096, 2160, blt}, {2048, 1536, bgr, {}, 0, true}, {800, 600, bgr}}, 0, 3}),
	[](const auto &info) { return std::string(info.param.name); });

// The mode change.

TEST_F(graphics_step, a_failed_mode_change_still_fills_the_record_from_the_mode_reported)
{
	// The adapter records the attempt in sets but stays in mode 1, so the record must come from
	// the mode reported after the call and not from the one requested.
	graphics_adapter &a = add(three_modes(), 1, true);
	a.set_mode_result = EFI_DEVICE_ERROR;
	request(graphics_request_mode_number, 2);
	EXPECT_EQ(apply(), EFI_SUCCESS);
	EXPECT_EQ(a.sets, std::vector<uint32_t>{2});
	EXPECT_EQ(console(), "EFI stub: ERROR: Failed to set requested mode\n");
	expect_record_describes({800, 600, bgr});
	expect_only_the_record_held();
}

TEST_F(graphics_step, after_a_mode_change_the_record_describes_the_new_mode)
{
	// The base needs 33 bits, so both halves of the stored address are checked after a mode
	// change.
	add(three_modes(), 1, true, 0x123400000ull);
	request(graphics_request_resolution, 640, 480, 1, 0);
	EXPECT_EQ(apply(), EFI_SUCCESS);
	expect_record_describes({640, 480, bgr}, 0x123400000ull);
	// The record is filled in place: the pointer published at creation remains the one the
	// firmware hands out.
	EXPECT_EQ(fw.config_table(display_guid), record);
}

// The mode list.

std::vector<graphics_mode> eleven_modes()
{
	// Each mode stands for one form of list line. Eleven are needed to reach a two-digit number,
	// which checks that the columns stay aligned.
	std::vector<graphics_mode> modes = {
		{640, 480, rgb},			    // 0
		{800, 600, bgr},			    // 1
		{1024, 768, rgb},			    // 2, current
		{1280, 1024, blt},			    // 3
		{1600, 1200, bgr, {}, 0, true},		    // 4, QueryMode fails
		{320, 200, 7},				    // 5, an unknown format
		{640, 480, bitmask},			    // 6, all masks 0
		{800, 600, bitmask, masks_8888},	    // 7
		{1920, 1080, bgr},			    // 8
		{2560, 1600, bgr},			    // 9
		{800, 600, bitmask, masks_565}};	    // 10
	return modes;
}

// Mode 4 has no line because its query fails. A bit mask mode shows its depth in place of a format
// name, 32 for mode 7 and 16 for mode 10; mode 6 has depth 0 and shows nothing after the hyphen.
const char *const eleven_modes_listed = "Available graphics modes are 0-10\n"
					"  * = current mode\n"
					"  - = unusable mode\n"
					"Mode   0   : Resolution 640x480-rgb\n"
					"Mode   1   : Resolution 800x600-bgr\n"
					"Mode   2 * : Resolution 1024x768-rgb\n"
					"Mode   3  -: Resolution 1280x1024-blt\n"
					"Mode   5  -: Resolution 320x200-xxx\n"
					"Mode   6   : Resolution 640x480-\n"
					"Mode   7   : Resolution 800x600-32\n"
					"Mode   8   : Resolution 1920x1080-bgr\n"
					"Mode   9   : Resolution 2560x1600-bgr\n"
					"Mode  10   : Resolution 800x600-16\n"
					"\n"
					"Press any key to continue (or wait 10 seconds)\n";

TEST_F(graphics_step, the_list_shows_every_answering_mode_and_a_key_ends_the_wait)
{
	graphics_adapter &a = add(eleven_modes(), 2, true);
	request(graphics_request_list);
	// The key arrives after 1500000 microseconds. The firmware clock counts in units of 100 ns, so
	// the wait is expected to end at 15000000.
	fw.press_key({0, u'x'}, 1500000);
	EXPECT_EQ(apply(), EFI_SUCCESS);
	EXPECT_EQ(console(), eleven_modes_listed);
	// The list queries the current mode as well, unlike the automatic choice, which asks all modes
	// but that one.
	EXPECT_EQ(a.queries.size(), 11u);
	EXPECT_TRUE(a.sets.empty());
	// The wait ended when the key came, and the key was read.
	EXPECT_EQ(fw.now(), 15000000u);
	EXPECT_EQ(fw.keys_waiting(), 0u);
	EXPECT_EQ(fw.calls(service::ReadKeyStroke), 1u);
	EXPECT_EQ(fw.calls(service::Stall), 0u);
	EXPECT_EQ(fw.open_events(), 0u);
	expect_only_the_record_held();
	EXPECT_EQ(record->width, 1024);
}

TEST_F(graphics_step, the_list_waits_ten_seconds_without_a_key)
{
	add(three_modes(), 1, true);
	request(graphics_request_list);
	EXPECT_EQ(apply(), EFI_SUCCESS);
	// Ten seconds in units of 100 ns. Simulated time advances by waiting on events, so no Stall
	// call is expected.
	EXPECT_EQ(fw.now(), 100000000u);
	EXPECT_EQ(fw.calls(service::ReadKeyStroke), 0u);
	EXPECT_EQ(fw.calls(service::Stall), 0u);
	EXPECT_EQ(fw.open_events(), 0u);
	EXPECT_EQ(console(), "Available graphics modes are 0-2\n"
			     "  * = current mode\n"
			     "  - = unusable mode\n"
			     "Mode   0   : Resolution 640x480-bgr\n"
			     "Mode   1 * : Resolution 800x600-bgr\n"
			     "Mode   2   : Resolution 1024x768-bgr\n"
			     "\n"
			     "Press any key to continue (or wait 10 seconds)\n");
}

TEST_F(graphics_step, the_list_prints_even_when_quiet)
{
	add(three_modes(), 1, true);
	request(graphics_request_list);
	// The fixture starts at 7; at this lower threshold the list must still appear, since the user
	// asked for it.
	message_threshold = 4;
	EXPECT_EQ(apply(), EFI_SUCCESS);
	EXPECT_NE(console().find("Mode   1 * : Resolution 800x600-bgr\n"), std::string::npos);
}

TEST_F(graphics_step, without_console_input_the_list_stalls_ten_seconds_after_its_error)
{
	add(three_modes(), 1, true);
	request(graphics_request_list);
	// Without an input protocol there is no key event to wait for, so the step falls back to
	// Stall, which counts in microseconds: 10000000 is ten seconds.
	fw.system_table()->ConIn = nullptr;
	EXPECT_EQ(apply(), EFI_SUCCESS);
	std::string text = console();
	const std::string tail = "Press any key to continue (or wait 10 seconds)\n"
				 "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n";
	// The size is checked first because the subtraction below would wrap around for a shorter
	// text.
	ASSERT_GE(text.size(), tail.size());
	EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
	std::vector<simfw::call_record> stalls = fw.calls_of(service::Stall);
	ASSERT_EQ(stalls.size(), 1u);
	EXPECT_EQ(stalls[0].args[0], 10000000u);
	EXPECT_EQ(fw.calls(service::CreateEvent), 0u);
}

TEST_F(graphics_step, a_failed_key_read_after_the_key_event_also_stalls)
{
	add(three_modes(), 1, true);
	request(graphics_request_list);
	// The key is there from the start, so the wait succeeds and the failure lies in reading it.
	// The events must be closed on this path too, before or after the fallback stall.
	fw.press_key({0, u'x'});
	fw.fail_call(service::ReadKeyStroke, 1, EFI_DEVICE_ERROR);
	EXPECT_EQ(apply(), EFI_SUCCESS);
	EXPECT_NE(console().find("EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n"), std::string::npos);
	EXPECT_EQ(fw.calls(service::Stall), 1u);
	EXPECT_EQ(fw.open_events(), 0u);
}

} // namespace
