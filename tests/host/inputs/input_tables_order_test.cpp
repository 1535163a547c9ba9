// The preparation sequence publishes the event-log copy and then the entropy
// seed, both before the tree step; neither stops the boot when it fails.
#include <cstring>

#include "console.h"
#include "doubles.h"
#include "input_tables.h"
#include "rng.h"
#include "sequence.h"
#include "tcg2.h"

using simfw::service;

namespace {

const EFI_GUID cpu_state_guid = CPU_STATE_RECORD_GUID;
const EFI_GUID reservation_guid = RESERVATION_LIST_TABLE_GUID;

class input_tables_order : public sequence_test {
protected:
	EFI_STATUS run() { return prepare_tables_and_boot(image_handle, &loaded_image, 0x40208000, "quiet"); }
	// The GUIDs of the tables installed through the boot service, in order.
	std::vector<EFI_GUID> installed() const
	{
		std::vector<EFI_GUID> guids;
		for (const auto &call : fw.calls_of(service::InstallConfigurationTable))
			guids.push_back(*reinterpret_cast<const EFI_GUID *>(uintptr_t(call.args[0])));
		return guids;
	}
};

bool same(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

TEST_F(input_tables_order, the_log_copy_and_the_seed_come_between_the_processor_record_and_the_reservations)
{
	simfw::tcg2_device tpm(fw);
	std::vector<uint8_t> log = simfw::opening_event({{simfw::tpm_alg_sha256, 32}});
	tpm.serve_log(2, log, 0);
	simfw::rng_device rng(fw);
	EXPECT_EQ(run(), EFI_LOAD_ERROR);
	std::vector<EFI_GUID> order = installed();
	ASSERT_EQ(order.size(), 4u);
	EXPECT_TRUE(same(order[0], cpu_state_guid));
	EXPECT_TRUE(same(order[1], MEASUREMENT_LOG_TABLE_GUID));
	EXPECT_TRUE(same(order[2], ENTROPY_SEED_TABLE_GUID));
	EXPECT_TRUE(same(order[3], reservation_guid));
	EXPECT_EQ(tree_exit.calls, 1u);
	EXPECT_EQ(tree_exit.config_tables_at_call, fw.config_table_count());
	EXPECT_NE(fw.config_table(MEASUREMENT_LOG_TABLE_GUID), nullptr);
	EXPECT_NE(fw.config_table(ENTROPY_SEED_TABLE_GUID), nullptr);
}

TEST_F(input_tables_order, failing_log_and_seed_steps_do_not_stop_the_boot)
{
	simfw::tcg2_device tpm(fw);
	tpm.serve_log(2, simfw::opening_event({{simfw::tpm_alg_sha256, 32}}), 0);
	simfw::rng_device rng(fw);
	rng.raw_status = EFI_DEVICE_ERROR;
	message_threshold = 5; // errors and warnings only
	// The log's pool is the second one, after the processor record's.
	fw.fail_call(service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(run(), EFI_LOAD_ERROR);
	EXPECT_EQ(tree_exit.calls, 1u);
	EXPECT_EQ(fw.config_table(MEASUREMENT_LOG_TABLE_GUID), nullptr);
	EXPECT_EQ(fw.config_table(ENTROPY_SEED_TABLE_GUID), nullptr);
	EXPECT_NE(fw.config_table(reservation_guid), nullptr);
	EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n"
				     "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n");
}

} // namespace
