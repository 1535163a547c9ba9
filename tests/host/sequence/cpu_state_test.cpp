// The processor-state record and the LPAE check.
#include "console.h"
#include "cpu_registers.h"
#include "doubles.h"
#include "sequence.h"

using simfw::service;

namespace {

const EFI_GUID record_guid = CPU_STATE_RECORD_GUID;

class cpu_state : public sequence_test {
protected:
	// Looks the table up anew on each call, so it follows a withdrawal and gives null when nothing
	// is published.
	const uint32_t *record() const { return static_cast<const uint32_t *>(fw.config_table(record_guid)); }
};

// One processor state at entry and what must be recorded for it. Word 0 is the cpsr itself; word 1
// is HSCTLR in HYP mode and SCTLR otherwise.
struct mode_case {
	const char *name;
	uint32_t cpsr;
	uint32_t sctlr;
	uint32_t hsctlr;
	const char *line;
	uint32_t control; // word 1
	bool reads_hsctlr;
};

TEST_F(cpu_state, the_record_and_line_follow_the_mode)
{
	// The low five bits of cpsr give the mode: 0x1a is HYP, 0x13 SVC and 0x1f System, which is
	// reported as SVC. Bit 0 of the control register is the MMU enable. In the HYP row it is clear
	// in sctlr and set in hsctlr, so the line can say "enabled" only if the right register was
	// read. The 0xdead of the System row would show up in word 1 if HSCTLR were used there.
	const mode_case cases[] = {
		{"HYP, HYP MMU on", 0x600001da, 0x00c50078, 0x30c51005, "HYP mode with MMU enabled", 0x30c51005, true},
		{"SVC, MMU off", 0x600001d3, 0x00c50078, 0, "SVC mode with MMU disabled", 0x00c50078, false},
		{"SVC, MMU on", 0x600001d3, 0x00c5187d, 0, "SVC mode with MMU enabled", 0x00c5187d, false},
		{"System mode", 0x600001df, 0x00c5187d, 0xdead, "SVC mode with MMU enabled", 0x00c5187d, false},
	};
	for (const mode_case &c : cases) {
		SCOPED_TRACE(c.name);
		fw.clear_console();
		// Assigning the whole structure also clears the read count, so reads made for an earlier
		// row do not count in this one.
		host_cpu_registers = {c.cpsr, c.sctlr, c.hsctlr, 0x10201105, 0};
		ASSERT_EQ(publish_cpu_state_and_check_lpae(), EFI_SUCCESS);
		ASSERT_NE(record(), nullptr);
		EXPECT_TRUE(fw.is_live_pool(record()));
		EXPECT_EQ(fw.pool_type(record()), EfiLoaderData);
		EXPECT_EQ(record()[0], c.cpsr);
		EXPECT_EQ(record()[1], c.control);
		// On hardware an SVC-mode read of HSCTLR is an undefined instruction, so the register must
		// not even be touched there; a right value in word 1 would not prove that.
		EXPECT_EQ(host_cpu_registers.hsctlr_reads != 0, c.reads_hsctlr);
		EXPECT_EQ(fw.console_text(), std::string("EFI stub: Entering in ") + c.line + "\r\n");
	}
}

TEST_F(cpu_state, the_completion_fills_words_2_and_3_only)
{
	host_cpu_registers = {0x600001da, 0x00c50078, 0x30c51005, 0x10201105, 0};
	ASSERT_EQ(publish_cpu_state_and_check_lpae(), EFI_SUCCESS);
	// The pointer is kept across the completion, which has to write into the record already
	// published and not into a new one.
	const uint32_t *words = record();
	uint32_t before[2] = {words[2], words[3]};
	// The processor now looks like SVC mode with other control values. Words 0 and 1 must keep the
	// state at entry, and words 2 and 3 must not change before the completion runs.
	host_cpu_registers = {0x600001d3, 0x00c50079, 0x1234, 0x10201105, 0};
	EXPECT_EQ(words[2], before[0]);
	EXPECT_EQ(words[3], before[1]);
	complete_cpu_state_record();
	EXPECT_EQ(words[0], 0x600001dau);
	EXPECT_EQ(words[1], 0x30c51005u);
	EXPECT_EQ(words[2], 0x600001d3u);
	EXPECT_EQ(words[3], 0x00c50079u);
	EXPECT_EQ(host_cpu_registers.hsctlr_reads, 0u);

	// The mode bits are 0x1a again, so word 3 now comes from hsctlr (0x1234) instead of sctlr. The
	// second completion overwrites the results of the first.
	host_cpu_registers.cpsr = 0x1da;
	complete_cpu_state_record();
	EXPECT_EQ(words[2], 0x1dau);
	EXPECT_EQ(words[3], 0x1234u);
}

TEST_F(cpu_state, quiet_drops_the_line_but_not_the_record)
{
	// 4 is the threshold that "quiet" sets; it holds back the informational line.
	message_threshold = 4;
	ASSERT_EQ(publish_cpu_state_and_check_lpae(), EFI_SUCCESS);
	EXPECT_NE(record(), nullptr);
	EXPECT_EQ(fw.console_text(), "");
}

class cpu_state_lpae : public cpu_state, public ::testing::WithParamInterface<uint32_t> {};

// Only VMSA fields 5 to 7 name a long-descriptor translation.
TEST_P(cpu_state_lpae, accepts_vmsa_5_to_7_only)
{
	uint32_t vmsa = GetParam();
	bool accepted = vmsa >= 5 && vmsa <= 7;
	// The VMSA field is the low four bits, which are clear in the base value: 5 gives 0x10201105,
	// the fixture's default.
	host_cpu_registers.id_mmfr0 = 0x10201100 | vmsa;
	uint32_t pools = fw.outstanding_pools();
	EFI_STATUS status = publish_cpu_state_and_check_lpae();
	if (accepted) {
		EXPECT_EQ(status, EFI_SUCCESS);
		EXPECT_NE(record(), nullptr);
		EXPECT_EQ(fw.outstanding_pools(), pools + 1);
		return;
	}
	EXPECT_EQ(status, EFI_UNSUPPORTED);
	EXPECT_EQ(record(), nullptr);
	EXPECT_EQ(fw.outstanding_pools(), pools);
	// Published, then withdrawn.
	auto installs = fw.calls_of(service::InstallConfigurationTable);
	ASSERT_EQ(installs.size(), 2u);
	EXPECT_NE(installs[0].args[1], 0u);
	EXPECT_EQ(installs[1].args[1], 0u);
	// Searched for rather than compared, because the line about the mode is printed first.
	EXPECT_NE(fw.console_text().find("EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n"),
		  std::string::npos);
}

// The upper bound is exclusive, so this runs each value that the four-bit field can hold, 0 to 15.
// Three of them are accepted.
INSTANTIATE_TEST_SUITE_P(vmsa, cpu_state_lpae, ::testing::Range(0u, 16u));

TEST_F(cpu_state, no_pool_publishes_nothing)
{
	fw.fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
	uint32_t pools = fw.outstanding_pools();
	EXPECT_EQ(publish_cpu_state_and_check_lpae(), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(fw.outstanding_pools(), pools);
	EXPECT_EQ(fw.calls(service::InstallConfigurationTable), 0u);
	// The exact text also fixes the order: the mode is reported before the allocation, so it is on
	// the console even if the record cannot be made.
	EXPECT_EQ(fw.console_text(),
		  "EFI stub: Entering in SVC mode with MMU enabled\r\nEFI stub: ERROR: allocate_pool() failed\r\n");
}

TEST_F(cpu_state, a_failed_publication_frees_the_record)
{
	fw.fail_call(service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
	uint32_t pools = fw.outstanding_pools();
	EXPECT_EQ(publish_cpu_state_and_check_lpae(), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(fw.outstanding_pools(), pools);
	EXPECT_EQ(record(), nullptr);
	EXPECT_NE(fw.console_text().find("EFI stub: ERROR: install_configuration_table() failed\r\n"),
		  std::string::npos);
}

// A record that the firmware still publishes must not be freed: the kernel
// would find a table pointing at freed memory.
TEST_F(cpu_state, a_refused_processor_keeps_a_record_that_could_not_be_withdrawn)
{
	// A VMSA field of 3 is refused, which leads to the withdrawal. That is the second
	// InstallConfigurationTable call, the one that fails here.
	host_cpu_registers.id_mmfr0 = 0x10201103;
	fw.fail_call(service::InstallConfigurationTable, 2, EFI_DEVICE_ERROR);
	uint32_t pools = fw.outstanding_pools();
	EXPECT_EQ(publish_cpu_state_and_check_lpae(), EFI_UNSUPPORTED);
	const uint32_t *published = record();
	ASSERT_NE(published, nullptr);
	EXPECT_TRUE(fw.is_live_pool(published));
	EXPECT_EQ(fw.outstanding_pools(), pools + 1);
	EXPECT_EQ(fw.calls(service::FreePool), 0u);
	// The record left behind must still hold its contents, since anyone who reads the table can
	// find it.
	EXPECT_EQ(published[0], host_cpu_registers.cpsr);
}

} // namespace
