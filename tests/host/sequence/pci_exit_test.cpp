// The PCI bus-master stop as the first step of leaving boot services, when
// "efi=disable_early_pci_dma" asks for it.
#include "fixture.h"
#include "options.h"
#include "simfw_devices.h"
#include "tree_exit.h"

namespace tree_exit_test {
namespace {

using simfw::service;

EFI_STATUS accept(memory_map_record *, void *) { return EFI_SUCCESS; }

class pci_before_exit : public firmware_test {};

TEST_F(pci_before_exit, bridges_stop_mastering_before_the_final_map_is_read)
{
	simfw::pci_function bridge(fw, {0, 0, 1, 0}, 0x0604, 0x0007);
	simfw::pci_function device(fw, {0, 1, 1, 0}, 0x00ff, 0x0007);
	opt_disable_early_pci_dma = 1;
	EXPECT_EQ(leave_boot_services(image_handle, nullptr, accept), EFI_SUCCESS);
	EXPECT_EQ(bridge.config_word(4), 0x0003);
	EXPECT_EQ(device.disconnects(), 1u);
	// Every PCI call comes before the first GetMemoryMap.
	const std::vector<simfw::call_record> &journal = fw.journal();
	size_t first_map = journal.size(), last_pci = 0;
	for (size_t i = 0; i < journal.size(); i++) {
		if (journal[i].which == service::GetMemoryMap && first_map == journal.size())
			first_map = i;
		if (journal[i].which == service::LocateHandle || journal[i].which == service::DisconnectController)
			last_pci = i;
	}
	EXPECT_LT(last_pci, first_map);
}

TEST_F(pci_before_exit, without_the_option_bridges_keep_mastering)
{
	simfw::pci_function bridge(fw, {0, 0, 1, 0}, 0x0604, 0x0007);
	EXPECT_EQ(leave_boot_services(image_handle, nullptr, accept), EFI_SUCCESS);
	EXPECT_EQ(bridge.config_word(4), 0x0007);
	EXPECT_EQ(fw.calls(service::LocateHandle), 0u);
}

TEST_F(pci_before_exit, a_failing_stop_does_not_stop_the_exit)
{
	simfw::pci_function bridge(fw, {0, 0, 1, 0}, 0x0604, 0x0007);
	opt_disable_early_pci_dma = 1;
	fw.fail_call(service::LocateHandle, 1, EFI_DEVICE_ERROR);
	EXPECT_EQ(leave_boot_services(image_handle, nullptr, accept), EFI_SUCCESS);
	EXPECT_EQ(console_lines(), std::vector<std::string>{"EFI stub: ERROR: Failed to locate PCI I/O handles'"});
}

} // namespace
} // namespace tree_exit_test
