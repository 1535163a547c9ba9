// tpm_measure_buffer: the tagged event it hands to TCG2, and its failures.
#include <cstring>

#include "doubles.h"
#include "tpm_measure.h"

using simfw::service;

namespace {

// Drives tpm_measure_buffer against a TCG2 double that keeps each event's bytes, then decodes them
// field by field with le32. That helper copies four bytes out, since fields at offsets such as 10
// and 14 are not aligned, and it relies on a little-endian host. The failure tests check that the
// event's pool is given back and that the warning names the event index and the status.
uint32_t le32(const std::vector<uint8_t> &bytes, size_t at)
{
	uint32_t value;
	std::memcpy(&value, bytes.data() + at, 4);
	return value;
}

class tpm_measure : public sequence_test {};

TEST_F(tpm_measure, without_tcg2_nothing_is_allocated_or_printed)
{
	EXPECT_EQ(tpm_measure_buffer(0x40100000, 100, load_options_event), EFI_UNSUPPORTED);
	EXPECT_EQ(fw.calls(service::LocateProtocol), 1u);
	EXPECT_EQ(fw.calls(service::AllocatePool), 0u);
	EXPECT_EQ(fw.console_text(), "");
}

struct event_case {
	int index;
	uint32_t length;
	uint32_t tag;
	const char *description;
};

TEST_F(tpm_measure, each_entry_gives_its_tagged_event_into_pcr_9)
{
	const event_case cases[] = {
		{initrd_event, 5242880, 0x8f3b22ec, "Orvik initrd"},
		{load_options_event, 38, 0x8f3b22ed, "LOADED_IMAGE::LoadOptions"},
	};
	for (const event_case &c : cases) {
		SCOPED_TRACE(c.description);
		// Installed anew each round, as the check below expects one recorded call and not a
		// running total.
		install_tcg2(fw);
		// Counted after the installation, so only what the measurement allocates can make a
		// difference.
		uint32_t pools = fw.outstanding_pools();
		ASSERT_EQ(tpm_measure_buffer(0x40200000, c.length, c.index), EFI_SUCCESS);
		ASSERT_EQ(tcg2.calls.size(), 1u);
		const measurement &m = tcg2.calls[0];
		EXPECT_EQ(m.flags, 0u);
		EXPECT_EQ(m.address, 0x40200000u);
		EXPECT_EQ(m.length, c.length);
		EXPECT_TRUE(m.event_was_live_pool);
		uint32_t description_size = uint32_t(std::strlen(c.description) + 1);
		// 26 is 4 bytes of size, a 14-byte header, a 4-byte tag and a 4-byte length. "Orvik
		// initrd" adds 12 characters and its terminator, 39 in all.
		ASSERT_EQ(m.event.size(), 26 + description_size);
		EXPECT_EQ(le32(m.event, 0), 26 + description_size);
		EXPECT_EQ(le32(m.event, 4), 14u);
		EXPECT_EQ(m.event[8] | m.event[9] << 8, 1);
		EXPECT_EQ(le32(m.event, 10), 9u);
		EXPECT_EQ(le32(m.event, 14), 6u); // EV_EVENT_TAG
		EXPECT_EQ(le32(m.event, 18), c.tag);
		EXPECT_EQ(le32(m.event, 22), description_size);
		EXPECT_EQ(std::memcmp(m.event.data() + 26, c.description, description_size), 0);
		EXPECT_EQ(fw.outstanding_pools(), pools);
		EXPECT_EQ(fw.console_text(), "");
		fw.clear_console();
	}
	EXPECT_EQ(tagged_event_table[0].description_size + 26, 39u);
	EXPECT_EQ(tagged_event_table[1].description_size + 26, 52u);
}

TEST_F(tpm_measure, a_failing_measurement_warns_with_the_event_and_status)
{
	install_tcg2(fw);
	tcg2.result = EFI_DEVICE_ERROR;
	uint32_t pools = fw.outstanding_pools();
	EXPECT_EQ(tpm_measure_buffer(0x40200000, 8, initrd_event), EFI_DEVICE_ERROR);
	EXPECT_EQ(fw.outstanding_pools(), pools);
	EXPECT_EQ(fw.console_text(), "EFI stub: WARNING: Failed to measure data for event 0: 0x80000007\r\n");
}

TEST_F(tpm_measure, no_pool_for_the_event_warns_and_measures_nothing)
{
	install_tcg2(fw);
	fw.fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(tpm_measure_buffer(0x40200000, 8, load_options_event), EFI_OUT_OF_RESOURCES);
	// The event has to exist before TCG2 is called, so a refused pool ends the measurement early.
	EXPECT_TRUE(tcg2.calls.empty());
	EXPECT_EQ(fw.console_text(), "EFI stub: WARNING: Failed to measure data for event 1: 0x80000009\r\n");
}

} // namespace
