// The preparation sequence's call of acquire_initrd: the RAM disk's ceiling
// from image_addr, and a failing RAM disk that does not stop the boot.
#include "doubles.h"
#include "file_inputs.h"
#include "files.h"
#include "options.h"
#include "sequence.h"

using simfw::service;

namespace {

const EFI_GUID initrd_guid = ORVIK_EFI_INITRD_MEDIA_GUID;

class preparation_initrd : public sequence_test {
protected:
	void provide()
	{
		provider.data.assign(10000, 0x3c);
		const uint8_t *at = reinterpret_cast<const uint8_t *>(&initrd_media_device_path);
		simfw::install_load_file2(fw, provider, std::vector<uint8_t>(at, at + sizeof(initrd_media_device_path)));
	}
	// The highest address of the RAM disk's page allocation.
	uint64_t ceiling_seen() const
	{
		for (const simfw::call_record &call : fw.calls_of(service::AllocatePages))
			if (call.args[2] == 3) // the RAM disk's three pages
				return call.args[3];
		return 0;
	}
	simfw::load_file2_provider provider = {};
};

TEST_F(preparation_initrd, the_ceiling_is_image_addr_rounded_down_to_4_mib_plus_512_mib)
{
	// ceiling: the highest address AllocatePages is given, one below the
	// 4 KiB boundary at the RAM disk's limit.
	struct ceiling_case {
		uint32_t image_addr;
		uint64_t ceiling;
	};
	// The top 512 MiB would wrap in 32 bits: the ceiling is then the top
	// of the 32-bit space.
	const ceiling_case cases[] = {
		{0x40208000, 0x5fffffff},
		{0x80008000, 0x9fffffff},
		{0xdfff8000, 0xffbfffff},
		{0xe0008000, 0xffffffff},
	};
	provide();
	for (const ceiling_case &c : cases) {
		SCOPED_TRACE(c.image_addr);
		fw.install_config_table(initrd_guid, nullptr);
		uint32_t before = fw.calls(service::AllocatePages);
		prepare_tables_and_boot(image_handle, &loaded_image, c.image_addr, "");
		ASSERT_GT(fw.calls(service::AllocatePages), before);
		EXPECT_EQ(fw.calls_of(service::AllocatePages).back().args[3], c.ceiling);
		EXPECT_NE(fw.config_table(initrd_guid), nullptr);
	}
}

TEST_F(preparation_initrd, runs_after_the_processor_step_and_a_failure_goes_on)
{
	provide();
	provider.load_result = EFI_DEVICE_ERROR;
	tree_exit.result = EFI_LOAD_ERROR;
	EXPECT_EQ(prepare_tables_and_boot(image_handle, &loaded_image, 0x40208000, ""), EFI_LOAD_ERROR);
	EXPECT_EQ(tree_exit.calls, 1u);
	EXPECT_EQ(fw.config_table(initrd_guid), nullptr);
	// After the processor step's line.
	EXPECT_EQ(fw.console_text(), "EFI stub: Entering in SVC mode with MMU enabled\r\n"
				     "EFI stub: ERROR: Failed to load initrd: 0x80000001\r\n");
	// "noinitrd" keeps the provider unasked.
	provider.calls.clear();
	opt_noinitrd = 1;
	prepare_tables_and_boot(image_handle, &loaded_image, 0x40208000, "");
	EXPECT_TRUE(provider.calls.empty());
}

} // namespace
