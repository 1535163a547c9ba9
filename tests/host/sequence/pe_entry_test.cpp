// The PE entry point: the signature check, the loaded image and what the
// entry gives back when a later step fails.
#include "doubles.h"
#include "sequence.h"
#include "system_table.h"

using simfw::service;

namespace {

class pe_entry : public sequence_test {
protected:
	EFI_STATUS enter() { return uefi_image_entry(image_handle, fw.system_table()); }
};

TEST_F(pe_entry, a_wrong_signature_is_refused_silently)
{
	system_table_pointer = nullptr;
	fw.system_table()->Hdr.Signature ^= 1;
	EXPECT_EQ(enter(), EFI_INVALID_PARAMETER);
	EXPECT_EQ(system_table_pointer, fw.system_table());
	EXPECT_EQ(fw.console_text(), "");
	EXPECT_TRUE(fw.journal().empty());
}

TEST_F(pe_entry, no_loaded_image_protocol_is_reported)
{
	install_loaded_image(fw, u"");
	handle_protocol_result = EFI_UNSUPPORTED;
	EXPECT_EQ(enter(), EFI_UNSUPPORTED);
	EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to get loaded image protocol\r\n");
}

TEST_F(pe_entry, a_failed_command_line_returns_its_status)
{
	install_loaded_image(fw, u"quiet");
	fw.fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(enter(), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(fw.calls(service::AllocatePages), 0u);
	EXPECT_EQ(tree_exit.calls, 0u);
}

TEST_F(pe_entry, a_failed_placement_keeps_the_command_line)
{
	install_loaded_image(fw, u"root=/dev/vda");
	uint32_t pools = fw.outstanding_pools();
	fw.fail_call(service::AllocatePages, 0, EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(enter(), EFI_NOT_FOUND);
	EXPECT_EQ(fw.outstanding_pools(), pools + 1);
	EXPECT_EQ(tree_exit.calls, 0u);
	EXPECT_EQ(fw.console_text(), "EFI stub: Booting Orvik Kernel...\r\n"
				     "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n"
				     "EFI stub: ERROR: Failed to relocate kernel\r\n");
}

TEST_F(pe_entry, a_failed_sequence_gives_back_exactly_the_kernel_region)
{
	install_loaded_image(fw, u"root=/dev/vda");
	tree_exit.result = EFI_LOAD_ERROR;
	EXPECT_EQ(enter(), EFI_LOAD_ERROR);
	ASSERT_EQ(tree_exit.calls, 1u);
	EXPECT_STREQ(tree_exit.command_line, "root=/dev/vda");
	EXPECT_EQ(tree_exit.image_addr % 0x200000, 0x8000u);
	EXPECT_EQ(fw.outstanding_pages(), 0u);
	auto frees = fw.calls_of(service::FreePages);
	ASSERT_FALSE(frees.empty());
	EXPECT_EQ(frees.back().args[0], tree_exit.image_addr - 0x5000);
	EXPECT_EQ(frees.back().args[1], 8192u);
	// The command line and the published tables stay.
	EXPECT_TRUE(fw.is_live_pool(tree_exit.command_line));
	EXPECT_EQ(fw.console_text().rfind("EFI stub: Booting Orvik Kernel...\r\n", 0), 0u);
}

} // namespace
