// The graphics step of the preparation sequence: the probe, the display
// record, the request carried out, and the record withdrawn when the step
// or the boot fails.
#include <memory>

#include "console.h"
#include "devices.h"
#include "doubles.h"
#include "graphics_request.h"
#include "sequence.h"
#include "simfw_devices.h"

using simfw::graphics_adapter;
using simfw::service;

namespace {

const EFI_GUID display_guid = DISPLAY_INFO_TABLE_GUID;

class graphics_preparation : public sequence_test {
protected:
	graphics_preparation() { graphics_mode_request = {}; }
	~graphics_preparation() override { graphics_mode_request = {}; }
	EFI_STATUS run() { return prepare_tables_and_boot(image_handle, &loaded_image, 0x40208000, ""); }
	void add_adapter(uint32_t format)
	{
		adapter = std::make_unique<graphics_adapter>(
			fw, std::vector<simfw::graphics_mode>{{640, 480, format}, {800, 600, format}}, 1, true);
	}
	std::unique_ptr<graphics_adapter> adapter;
};

TEST_F(graphics_preparation, without_a_graphics_handle_no_record_is_made_and_no_request_acted_on)
{
	graphics_mode_request.kind = graphics_request_list;
	EXPECT_EQ(run(), EFI_LOAD_ERROR);
	EXPECT_EQ(tree_exit.calls, 1u);
	EXPECT_EQ(fw.calls(service::LocateHandle), 1u);
	EXPECT_EQ(fw.config_table(display_guid), nullptr);
	EXPECT_EQ(fw.console_text(), "EFI stub: Entering in SVC mode with MMU enabled\r\n");
	EXPECT_EQ(tree_exit.config_tables_at_call, 2u); // processor state, reservations
}

TEST_F(graphics_preparation, the_filled_record_is_published_for_the_tree_step_and_withdrawn_when_it_fails)
{
	add_adapter(PixelBlueGreenRedReserved8BitPerColor);
	graphics_mode_request = {graphics_request_mode_number, {0}, 0, -1, 0};
	EFI_STATUS result = run();
	EXPECT_EQ(result, EFI_LOAD_ERROR);
	EXPECT_EQ(tree_exit.config_tables_at_call, 3u);
	EXPECT_EQ(adapter->sets, std::vector<uint32_t>{0});
	// The buffer of the step was as large as the probe reported.
	std::vector<simfw::call_record> searches = fw.calls_of(service::LocateHandle);
	ASSERT_EQ(searches.size(), 2u);
	EXPECT_EQ(searches[0].args[3], 0u);
	EXPECT_EQ(searches[1].args[3], fw.calls_of(service::AllocatePool)[2].out);
	// The tree step failed: the record is withdrawn and freed.
	EXPECT_EQ(fw.config_table(display_guid), nullptr);
	EXPECT_EQ(fw.outstanding_pools(), 2u); // processor state, reservations
}

TEST_F(graphics_preparation, the_record_holds_the_mode_while_the_tree_step_runs)
{
	add_adapter(PixelBlueGreenRedReserved8BitPerColor);
	// The tree step's double reads the published tables: keep a copy of
	// the display record as it saw it through the firmware's tables.
	display_info_table seen = {};
	fw.on_call(service::InstallConfigurationTable, 4, [&] {
		// The fourth table call is the withdrawal after the tree step.
		auto *record = static_cast<display_info_table *>(fw.config_table(display_guid));
		if (record != nullptr)
			seen = *record;
	});
	run();
	EXPECT_EQ(seen.display_kind, 0x70);
	EXPECT_EQ(seen.width, 800);
	EXPECT_EQ(seen.height, 600);
	EXPECT_EQ(seen.line_bytes, 3200);
}

TEST_F(graphics_preparation, a_failed_graphics_step_withdraws_the_record_and_the_boot_goes_on)
{
	add_adapter(PixelBltOnly);
	EXPECT_EQ(run(), EFI_LOAD_ERROR);
	EXPECT_EQ(tree_exit.calls, 1u);
	EXPECT_EQ(tree_exit.config_tables_at_call, 2u);
	EXPECT_EQ(fw.config_table(display_guid), nullptr);
	EXPECT_EQ(fw.outstanding_pools(), 2u);
}

TEST_F(graphics_preparation, without_a_record_the_request_is_not_carried_out)
{
	add_adapter(PixelBlueGreenRedReserved8BitPerColor);
	graphics_mode_request.kind = graphics_request_list;
	fw.fail_call(service::AllocatePool, 2, EFI_OUT_OF_RESOURCES); // the processor record's is the first
	EXPECT_EQ(run(), EFI_LOAD_ERROR);
	EXPECT_EQ(tree_exit.calls, 1u);
	EXPECT_TRUE(adapter->queries.empty());
	EXPECT_EQ(fw.console_text(), "EFI stub: Entering in SVC mode with MMU enabled\r\n");
	EXPECT_EQ(fw.config_table(display_guid), nullptr);
}

} // namespace
