// The preparation sequence: its order, the runtime-properties check and the
// reservation list.
#include <cstring>

#include "console.h"
#include "cpu_registers.h"
#include "doubles.h"
#include "options.h"
#include "sequence.h"

using simfw::service;

namespace {

// Runs prepare_tables_and_boot against simulated firmware and checks the status it returns, the
// configuration tables it leaves and the console text. The tree_exit double stands at the end of
// the sequence and records its arguments, the table count and opt_novamap as they were at its
// call, which is how the order of the steps is tested. The tests that inject failures pick a call
// by its number, so they rely on the processor record being allocated and installed before the
// reservation list.
const EFI_GUID record_guid = CPU_STATE_RECORD_GUID;
const EFI_GUID reservation_guid = RESERVATION_LIST_TABLE_GUID;
const EFI_GUID rt_properties_guid = EFI_RT_PROPERTIES_TABLE_GUID;

class preparation : public sequence_test {
protected:
	EFI_STATUS run() { return prepare_tables_and_boot(image_handle, &loaded_image, 0x40208000, "quiet"); }
	void publish_rt_properties(uint32_t supported)
	{
		// Eight bytes hold the whole table: two 16-bit fields and the 32-bit mask, which is why
		// the length stored below is 8 as well.
		auto *table = static_cast<EFI_RT_PROPERTIES_TABLE *>(fw.allocate_pool(EfiRuntimeServicesData, 8));
		*table = {1, 8, supported};
		fw.install_config_table(rt_properties_guid, table);
	}
};

TEST_F(preparation, a_failed_processor_step_stops_everything)
{
	host_cpu_registers.id_mmfr0 = 0x3;
	EXPECT_EQ(run(), EFI_UNSUPPORTED);
	EXPECT_EQ(tree_exit.calls, 0u);
	EXPECT_EQ(fw.config_table(reservation_guid), nullptr);
	EXPECT_EQ(fw.config_table(record_guid), nullptr);
}

TEST_F(preparation, the_tables_come_before_the_tree_step_whose_status_is_returned)
{
	tree_exit.result = EFI_LOAD_ERROR;
	EXPECT_EQ(run(), EFI_LOAD_ERROR);
	ASSERT_EQ(tree_exit.calls, 1u);
	EXPECT_EQ(tree_exit.image_handle, image_handle);
	EXPECT_EQ(tree_exit.loaded_image, &loaded_image);
	EXPECT_EQ(tree_exit.image_addr, 0x40208000u);
	EXPECT_STREQ(tree_exit.command_line, "quiet");
	// Equal counts, with both tables found below, mean they were already installed when the tree
	// step began.
	EXPECT_EQ(tree_exit.config_tables_at_call, fw.config_table_count());
	// Both tables stay published after the failure.
	EXPECT_NE(fw.config_table(record_guid), nullptr);
	const uint8_t *list = static_cast<const uint8_t *>(fw.config_table(reservation_guid));
	ASSERT_NE(list, nullptr);
	EXPECT_TRUE(fw.is_live_pool(list));
	EXPECT_EQ(fw.pool_type(list), EfiLoaderData);
	const uint8_t zeros[16] = {};
	EXPECT_EQ(std::memcmp(list, zeros, 16), 0);
}

struct rt_case {
	const char *name;
	bool table;
	// Only bit 0x80 matters, and only with a table: 0x130 lacks it, so 0 becomes 1, while 0x1b0
	// has it and leaves 0.
	uint32_t supported;
	uint8_t novamap_before;
	uint8_t novamap_after;
};

class preparation_rt : public preparation, public ::testing::WithParamInterface<rt_case> {};

TEST_P(preparation_rt, sets_novamap_when_set_virtual_address_map_is_unsupported)
{
	const rt_case &c = GetParam();
	if (c.table)
		publish_rt_properties(c.supported);
	opt_novamap = c.novamap_before;
	run();
	// The value sampled by the double is compared, since the option has to be settled before the
	// tree step starts.
	EXPECT_EQ(tree_exit.novamap_at_call, c.novamap_after);
}

INSTANTIATE_TEST_SUITE_P(
	cases, preparation_rt,
	::testing::Values(rt_case{"no_table", false, 0, 0, 0},
			  rt_case{"no_table_novamap_given", false, 0, 1, 1},
			  rt_case{"bit_0x80_set", true, 0x1b0, 0, 0},
			  rt_case{"bit_0x80_missing", true, 0x130, 0, 1},
			  rt_case{"bit_0x80_set_novamap_given", true, 0x80, 1, 1},
			  rt_case{"undefined_bits_do_not_count", true, 0x4000007f, 0, 1}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(preparation, no_pool_for_the_reservation_list_is_only_logged)
{
	message_threshold = 4;
	fw.fail_call(service::AllocatePool, 2, EFI_OUT_OF_RESOURCES); // the record's is the first
	EXPECT_EQ(run(), EFI_LOAD_ERROR);
	EXPECT_EQ(tree_exit.calls, 1u);
	EXPECT_EQ(fw.config_table(reservation_guid), nullptr);
	EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to allocate memreserve entry!\r\n");
}

TEST_F(preparation, an_unpublished_reservation_list_stays_allocated)
{
	message_threshold = 4;
	fw.fail_call(service::InstallConfigurationTable, 2, EFI_OUT_OF_RESOURCES);
	// The list is kept although no table points to it, so the count grows by two rather than one.
	uint32_t pools = fw.outstanding_pools();
	EXPECT_EQ(run(), EFI_LOAD_ERROR);
	EXPECT_EQ(tree_exit.calls, 1u);
	EXPECT_EQ(fw.config_table(reservation_guid), nullptr);
	EXPECT_EQ(fw.outstanding_pools(), pools + 2); // the processor record and the list
	EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to install memreserve config table!\r\n");
}

} // namespace
