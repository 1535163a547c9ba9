// The display-information table: its creation and removal with every
// failure, the fill for each pixel format compared byte for byte with the
// layout the kernel reads, and the two depth helpers.
#include <cstring>

#include "fixture.h"

using simfw::service;

namespace {

const EFI_GUID display_guid = DISPLAY_INFO_TABLE_GUID;

class display_table : public devices_test {};

TEST_F(display_table, is_created_zeroed_published_and_in_reclaim_memory)
{
	display_info_table *record = create_display_info_table();
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(fw.config_table(display_guid), record);
	EXPECT_TRUE(fw.is_live_pool(record));
	EXPECT_EQ(fw.pool_type(record), EfiACPIReclaimMemory);
	// The record's 64 bytes are the whole of what is held, so creation keeps no helper allocation.
	EXPECT_EQ(fw.outstanding_pool_bytes(), 64u);
	EXPECT_EQ(bytes_of(record), (std::array<uint8_t, 64>{}));
}

TEST_F(display_table, the_forwarder_gives_what_the_creation_gives)
{
	display_info_table *record = create_display_info_forwarder();
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(fw.config_table(display_guid), record);
	EXPECT_EQ(fw.calls(service::AllocatePool), 1u);
	// One allocation has already been made, so the failure must reach a later call than the first;
	// number 0 does that here, while a nonzero number picks out one call by its count.
	fw.fail_call(service::AllocatePool, 0, EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(create_display_info_forwarder(), nullptr);
}

struct creation_failure {
	const char *name;
	service which;
};

// Each row breaks one of the two services creation depends on. When publishing fails the pool has
// already been allocated, so that row also proves that creation frees it again.
class display_creation_failure : public devices_test, public ::testing::WithParamInterface<creation_failure> {};

TEST_P(display_creation_failure, leaves_nothing_behind)
{
	fw.fail_call(GetParam().which, 1, EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(create_display_info_table(), nullptr);
	EXPECT_EQ(fw.config_table(display_guid), nullptr);
	EXPECT_EQ(fw.outstanding_pools(), 0u);
	EXPECT_EQ(fw.console_text(), "");
}

INSTANTIATE_TEST_SUITE_P(rows, display_creation_failure,
			 ::testing::Values(creation_failure{"no_pool", service::AllocatePool},
					   creation_failure{"not_published", service::InstallConfigurationTable}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(display_table, removal_withdraws_and_frees)
{
	display_info_table *record = create_display_info_table();
	ASSERT_NE(record, nullptr);
	destroy_display_info_table(record);
	EXPECT_EQ(fw.config_table(display_guid), nullptr);
	EXPECT_EQ(fw.outstanding_pools(), 0u);
	// None given: no service is called.
	size_t calls = fw.journal().size();
	// The journal's length is compared instead of single call counts, so a call to whichever
	// service would show.
	destroy_display_info_table(nullptr);
	EXPECT_EQ(fw.journal().size(), calls);
}

TEST_F(display_table, a_record_the_firmware_still_publishes_is_not_freed)
{
	display_info_table *record = create_display_info_table();
	ASSERT_NE(record, nullptr);
	// Creation made the first InstallConfigurationTable call, so number 2 is the withdrawal. When
	// that fails the firmware's table still points to the record, and freeing it would leave a
	// published pointer to released memory.
	fw.fail_call(service::InstallConfigurationTable, 2, EFI_DEVICE_ERROR);
	destroy_display_info_table(record);
	EXPECT_EQ(fw.config_table(display_guid), record);
	EXPECT_TRUE(fw.is_live_pool(record));
	EXPECT_EQ(fw.calls(service::FreePool), 0u);
}

// One current mode and the record it gives.
struct fill_case {
	const char *name;
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
	uint64_t base;
	expected_display expected;
};

// The format is taken as a plain number so that rows can also pass values outside the enumeration,
// such as 9. The masks matter for the bit mask format and stay zero elsewhere.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_info(uint32_t width, uint32_t height, uint32_t format,
					       uint32_t per_line, EFI_PIXEL_BITMASK masks = {})
{
	return {0, width, height, static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(format), masks, per_line};
}

class display_fill : public devices_test, public ::testing::WithParamInterface<fill_case> {};

TEST_P(display_fill, writes_every_field_of_the_record)
{
	const fill_case &c = GetParam();
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = c.info;
	// The frame buffer size given here, 0x12345678, equals no row's expected frame size. A fill
	// that copied it, instead of multiplying line bytes by height, would fail.
	EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode = {4, 1, &info, sizeof(info), c.base, 0x12345678};
	display_info_table *record = create_display_info_table();
	ASSERT_NE(record, nullptr);
	fill_display_info_table(record, &mode);
	EXPECT_EQ(bytes_of(record), display_bytes(c.expected));
}

// Channels are pairs of width and shift, so {5, 11, 6, 5, 5, 0, 0, 0} is red in 5 bits from bit
// 11, green in 6 from bit 5 and blue in 5 from bit 0. Line bytes come from the pixels per line and
// not from the width: 832 * 4 = 3328 for an 800-pixel mode. For bit masks the depth is the sum of
// the channel widths, 12 + 4 + 1 + 1 = 18 in the row with gaps. The last value is 1, or 3 once the
// base needs more than 32 bits.
INSTANTIATE_TEST_SUITE_P(
	formats, display_fill,
	::testing::Values(
		fill_case{"rgb", mode_info(1024, 768, 0, 1024), 0x80000000,
			  {1024, 768, 32, 0x80000000, 4096 * 768, 4096, {8, 0, 8, 8, 8, 16, 8, 24}, 1}},
		fill_case{"bgr_wider_lines", mode_info(800, 600, 1, 832), 0x5c000000,
			  {800, 600, 32, 0x5c000000, 3328 * 600, 3328, {8, 16, 8, 8, 8, 0, 8, 24}, 1}},
		fill_case{"bitmask_565", mode_info(800, 600, 2, 800, {0xf800, 0x07e0, 0x001f, 0}), 0x90000000,
			  {800, 600, 16, 0x90000000, 1600 * 600, 1600, {5, 11, 6, 5, 5, 0, 0, 0}, 1}},
		// 18 bits per pixel: 101 pixels take 227 bytes, the remainder dropped.
		fill_case{"bitmask_with_gaps", mode_info(100, 10, 2, 101, {0x0f0f, 0xf0000, 0x1000000, 0x80000000}),
			  0x90000000, {100, 10, 18, 0x90000000, 227 * 10, 227, {12, 0, 4, 16, 1, 24, 1, 31}, 1}},
		fill_case{"bitmask_all_zero", mode_info(640, 480, 2, 640), 0x90000000,
			  {640, 480, 0, 0x90000000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}, 1}},
		fill_case{"blt_only_as_bgr", mode_info(640, 480, 3, 640), 0x90000000,
			  {640, 480, 32, 0x90000000, 2560 * 480, 2560, {8, 16, 8, 8, 8, 0, 8, 24}, 1}},
		fill_case{"unknown_format_as_bgr", mode_info(640, 480, 9, 640), 0x90000000,
			  {640, 480, 32, 0x90000000, 2560 * 480, 2560, {8, 16, 8, 8, 8, 0, 8, 24}, 1}},
		fill_case{"base_above_4_gib", mode_info(640, 480, 0, 640), 0x1234500000ull,
			  {640, 480, 32, 0x1234500000ull, 2560 * 480, 2560, {8, 0, 8, 8, 8, 16, 8, 24}, 3}},
		// 20000 pixels of 4 bytes: the 32-bit product 80000 is stored in
		// 16 bits (0x3880), and the frame size is formed from the stored
		// values; a height past 16 bits keeps its low 16 bits.
		fill_case{"line_and_height_cut_to_16_bits", mode_info(20000, 0x10010, 0, 20000), 0x90000000,
			  {20000, 0x10, 32, 0x90000000, 0x3880 * 0x10, 0x3880, {8, 0, 8, 8, 8, 16, 8, 24}, 1}}),
	[](const auto &info) { return std::string(info.param.name); });

// The depth of a bit mask is one span over all four masks together, unlike the record's depth,
// which adds up the channels. With 0x00f00000 and 0x10 the channel widths would add up to 4 + 1 =
// 5, but the span gives 20.
TEST(pixel_depth, of_each_format)
{
	EXPECT_EQ(pixel_depth_of_format(PixelRedGreenBlueReserved8BitPerColor, 0, 0, 0, 0), 32);
	// The red mask is set here to show that masks are ignored for a format other than
	// PixelBitMask.
	EXPECT_EQ(pixel_depth_of_format(PixelBlueGreenRedReserved8BitPerColor, 0xff, 0, 0, 0), 32);
	EXPECT_EQ(pixel_depth_of_format(PixelBltOnly, 0, 0, 0, 0), 32);
	EXPECT_EQ(pixel_depth_of_format(7, 0, 0, 0, 0), 32);
	EXPECT_EQ(pixel_depth_of_format(PixelBitMask, 0xf800, 0x07e0, 0x001f, 0), 16);
	EXPECT_EQ(pixel_depth_of_format(PixelBitMask, 0xff0000, 0xff00, 0xff, 0xff000000), 32);
	EXPECT_EQ(pixel_depth_of_format(PixelBitMask, 0, 0, 0, 0), 0);
	// A span, not a count: from bit 4 to bit 23.
	EXPECT_EQ(pixel_depth_of_format(PixelBitMask, 0x00f00000, 0, 0x10, 0), 20);
}

struct mask_case {
	uint32_t mask;
	uint8_t shift, width;
};

// Clear bits inside a mask count towards its width: 0x0f0f reaches from bit 0 to bit 11 and gives
// 12, though 8 bits are set. A zero mask gives shift 0 and width 0.
TEST(mask_shift_and_width, span_from_the_lowest_to_the_highest_set_bit)
{
	for (const mask_case &c : {mask_case{0, 0, 0}, mask_case{0xf800, 11, 5}, mask_case{0x07e0, 5, 6},
				   mask_case{0x0f0f, 0, 12}, mask_case{0x80000000, 31, 1},
				   mask_case{0xffffffff, 0, 32}, mask_case{0x00ff0000, 16, 8}}) {
		// Neither start value is an expected result, so an output left unwritten is noticed, also
		// for the zero mask.
		uint8_t shift = 0xee, width = 0xee;
		mask_shift_and_width(c.mask, &shift, &width);
		EXPECT_EQ(shift, c.shift) << std::hex << c.mask;
		EXPECT_EQ(width, c.width) << std::hex << c.mask;
	}
}

} // namespace
