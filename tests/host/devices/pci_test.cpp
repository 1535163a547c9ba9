// The PCI bus-master stop: which devices lose their drivers in the first
// pass, which bridges get a Command write in the second, and every failure
// row with its message.
#include <memory>

#include "console.h"
#include "fixture.h"

using simfw::pci_function;
using simfw::pci_location;
using simfw::service;

namespace {

const EFI_GUID pci_io_guid = EFI_PCI_IO_PROTOCOL_GUID;

// Class words as read from offset 0x0a of the configuration space: the base class in the high
// byte, the sub-class in the low one. 0x0604 is a PCI-to-PCI bridge. 0x0300 and 0x0380 share the
// display class, but only the first is VGA-compatible, which separates the two cases of the first
// pass.
constexpr uint16_t bridge = 0x0604;
constexpr uint16_t vga = 0x0300;
constexpr uint16_t other_display = 0x0380;
constexpr uint16_t network = 0x0200;

class pci_stop : public devices_test {
protected:
	// The returned reference stays good while later calls grow the vector, because the vector
	// holds pointers and the functions themselves do not move. Tests rely on this when they keep
	// several references.
	pci_function &add(uint32_t bus, uint32_t device, uint16_t class_word, uint16_t command)
	{
		functions.push_back(std::make_unique<pci_function>(fw, pci_location{0, bus, device, 0}, class_word, command));
		return *functions.back();
	}
	// A member of the derived fixture, so the functions are destroyed before the firmware they
	// were made with, which belongs to the base.
	std::vector<std::unique_ptr<pci_function>> functions;
};

TEST_F(pci_stop, without_pci_handles_nothing_is_printed_or_allocated)
{
	stop_pci_bus_mastering();
	// The probe for the needed size is the only search; finding no handles is not reported as an
	// error.
	EXPECT_EQ(fw.calls(service::LocateHandle), 1u);
	EXPECT_EQ(fw.calls(service::AllocatePool), 0u);
	EXPECT_EQ(fw.console_text(), "");
}

TEST_F(pci_stop, a_probe_that_reports_success_means_nothing_to_do)
{
	add(1, 0, bridge, 7);
	// A probe without a buffer normally ends in "buffer too small" when handles exist. A forced
	// success gives no size to allocate for, so even the bridge added above is left as it was.
	fw.fail_call(service::LocateHandle, 1, EFI_SUCCESS);
	stop_pci_bus_mastering();
	EXPECT_EQ(fw.calls(service::AllocatePool), 0u);
	EXPECT_EQ(fw.console_text(), "");
	EXPECT_EQ(functions[0]->config_word(4), 7);
}

TEST_F(pci_stop, drivers_off_bus_0_are_disconnected_and_bridges_stop_mastering)
{
	// Class 0x0600 is a bridge too, but not a PCI-to-PCI one, so the second pass must leave it
	// alone. In the Command values bit 0 is I/O decoding, bit 1 memory decoding and bit 2 bus
	// mastering; 0x0007 has all three.
	pci_function &host_bridge = add(0, 0, 0x0600, 0x0007);
	// Bit 8 is set as well, to show that the other bits survive: 0x0107 without bit 2 is 0x0103.
	pci_function &root_bridge = add(0, 1, bridge, 0x0107);
	pci_function &root_nic = add(0, 2, network, 0x0007);
	pci_function &vga_off_0 = add(1, 0, vga, 0x0007);
	pci_function &display_off_0 = add(1, 1, other_display, 0x0007);
	pci_function &bridge_off_0 = add(1, 2, bridge, 0x0006);
	pci_function &nic_off_0 = add(2, 0, network, 0x0007);
	// 0x0003 has bit 2 clear already. The first pass still disconnects its drivers, but the second
	// has nothing to write.
	pci_function &idle_bridge = add(1, 3, bridge, 0x0003);
	stop_pci_bus_mastering();

	// First pass: off bus 0, every class but VGA-compatible display.
	EXPECT_EQ(host_bridge.disconnects(), 0u);
	EXPECT_EQ(root_bridge.disconnects(), 0u);
	EXPECT_EQ(root_nic.disconnects(), 0u);
	EXPECT_EQ(vga_off_0.disconnects(), 0u);
	EXPECT_EQ(display_off_0.disconnects(), 1u);
	EXPECT_EQ(bridge_off_0.disconnects(), 1u);
	EXPECT_EQ(nic_off_0.disconnects(), 1u);
	EXPECT_EQ(idle_bridge.disconnects(), 1u);
	for (const simfw::call_record &r : fw.calls_of(service::DisconnectController)) {
		EXPECT_EQ(r.args[1], 0u); // every driver
		EXPECT_EQ(r.args[2], 0u); // no single child
	}

	// Second pass: bridges only, bus 0 included, bit 2 alone cleared.
	using write = pci_function::write_record;
	// One 16-bit write at offset 4, the Command register. Comparing whole lists also catches a
	// second or a wider write that would leave the same final value.
	auto command_write = [](uint16_t value) { return std::vector<write>{{4, EfiPciIoWidthUint16, value}}; };
	auto same = [](const std::vector<write> &a, const std::vector<write> &b) {
		if (a.size() != b.size())
			return false;
		for (size_t i = 0; i < a.size(); i++)
			if (a[i].offset != b[i].offset || a[i].width != b[i].width || a[i].value != b[i].value)
				return false;
		return true;
	};
	EXPECT_TRUE(same(root_bridge.writes, command_write(0x0103)));
	EXPECT_TRUE(same(bridge_off_0.writes, command_write(0x0002)));
	EXPECT_EQ(root_bridge.config_word(4), 0x0103);
	EXPECT_EQ(bridge_off_0.config_word(4), 0x0002);
	// Already clear: no write. Endpoints and other classes: no write.
	EXPECT_TRUE(idle_bridge.writes.empty());
	for (pci_function *f : {&host_bridge, &root_nic, &vga_off_0, &display_off_0, &nic_off_0})
		EXPECT_TRUE(f->writes.empty());
	EXPECT_EQ(fw.outstanding_pools(), 0u);
	EXPECT_EQ(fw.console_text(), "");
}

// A bridge that no longer masters stops passing on the DMA of the devices behind it, so their
// drivers have to be gone first. With one merged pass, the bridge on bus 1 would already read
// 0x0003 when the network device on bus 2 is disconnected, and the counter would be 1.
TEST_F(pci_stop, every_disconnection_comes_before_the_first_bridge_write)
{
	pci_function &first_bridge = add(1, 0, bridge, 0x0007);
	add(2, 0, network, 0x0007);
	uint32_t disconnects_at_write = 0;
	// The write is seen by the Command register changing: watch for it at
	// each disconnection.
	fw.on_call(service::DisconnectController, 0, [&] {
		if (first_bridge.config_word(4) != 0x0007)
			disconnects_at_write++;
	});
	stop_pci_bus_mastering();
	EXPECT_EQ(fw.calls(service::DisconnectController), 2u);
	EXPECT_EQ(disconnects_at_write, 0u);
	EXPECT_EQ(first_bridge.config_word(4), 0x0003);
}

TEST_F(pci_stop, a_handle_that_fails_a_read_is_skipped_in_that_pass)
{
	pci_function &no_location = add(1, 0, bridge, 0x0007);
	// The location is needed only in the first pass, to tell bus 0 from the others.
	no_location.location_result = EFI_DEVICE_ERROR;
	pci_function &no_class = add(1, 1, bridge, 0x0007);
	// The class word is read in both passes, so this failure excludes the device from both.
	no_class.read_fails[0x0a] = EFI_DEVICE_ERROR;
	pci_function &no_command = add(1, 2, bridge, 0x0007);
	// The Command register is read only in the second pass, after the drivers have been
	// disconnected.
	no_command.read_fails[0x04] = EFI_DEVICE_ERROR;
	pci_function &fine = add(1, 3, bridge, 0x0007);
	stop_pci_bus_mastering();
	// Without its location the device keeps its drivers, but as a bridge
	// it still stops mastering.
	EXPECT_EQ(no_location.disconnects(), 0u);
	EXPECT_EQ(no_location.config_word(4), 0x0003);
	EXPECT_EQ(no_class.disconnects(), 0u);
	EXPECT_TRUE(no_class.writes.empty());
	EXPECT_EQ(no_command.disconnects(), 1u);
	EXPECT_TRUE(no_command.writes.empty());
	EXPECT_EQ(fine.disconnects(), 1u);
	EXPECT_EQ(fine.config_word(4), 0x0003);
	EXPECT_EQ(fw.console_text(), "");
}

TEST_F(pci_stop, a_handle_without_an_interface_is_skipped_in_both_passes)
{
	// Added ahead of the bridge, so that the passes have to get past a null interface to reach a
	// working one.
	EFI_HANDLE empty = fw.add_handle();
	fw.install_protocol(empty, pci_io_guid, nullptr);
	pci_function &after = add(1, 0, bridge, 0x0007);
	stop_pci_bus_mastering();
	EXPECT_EQ(after.disconnects(), 1u);
	EXPECT_EQ(after.config_word(4), 0x0003);
	for (const simfw::call_record &r : fw.calls_of(service::DisconnectController))
		EXPECT_NE(r.args[0], reinterpret_cast<uintptr_t>(empty));
}

TEST_F(pci_stop, a_failed_disconnection_or_bridge_write_does_not_stop_the_passes)
{
	pci_function &refusing = add(1, 0, bridge, 0x0007);
	refusing.write_result = EFI_DEVICE_ERROR;
	pci_function &next = add(1, 1, bridge, 0x0005);
	// The first disconnection is the one for the refusing bridge. The second bridge must still
	// lose its drivers and go from 0x0005 to 0x0001.
	fw.fail_call(service::DisconnectController, 1, EFI_DEVICE_ERROR);
	stop_pci_bus_mastering();
	// The refused write is recorded although the register keeps its value, which shows that it was
	// tried once and not repeated.
	EXPECT_EQ(refusing.writes.size(), 1u);
	EXPECT_EQ(refusing.config_word(4), 0x0007);
	EXPECT_EQ(next.disconnects(), 1u);
	EXPECT_EQ(next.config_word(4), 0x0001);
	// The one line comes from the bridge write; the failed disconnection prints nothing.
	EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to disable PCI busmastering\r\n");
	EXPECT_EQ(fw.outstanding_pools(), 0u);
}

// One way for the handle search to fail before either pass starts. The buffer is freed only in the
// row where it had been allocated, that is, when the second LocateHandle fails.
struct search_failure {
	const char *name;
	uint32_t nth_locate; // 0: the allocation fails instead
	const char *message;
	uint32_t frees;
};

class pci_search_failure : public pci_stop, public ::testing::WithParamInterface<search_failure> {};

TEST_P(pci_search_failure, logs_and_gives_back_the_buffer)
{
	const search_failure &c = GetParam();
	pci_function &b = add(1, 0, bridge, 0x0007);
	if (c.nth_locate != 0)
		fw.fail_call(service::LocateHandle, c.nth_locate, EFI_DEVICE_ERROR);
	else
		fw.fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
	stop_pci_bus_mastering();
	EXPECT_EQ(fw.console_text(), c.message);
	EXPECT_EQ(fw.calls(service::FreePool), c.frees);
	EXPECT_EQ(fw.outstanding_pools(), 0u);
	// The bridge could have been handled in both passes, so its untouched state shows that neither
	// pass ran.
	EXPECT_EQ(b.disconnects(), 0u);
	EXPECT_TRUE(b.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(
	rows, pci_search_failure,
	::testing::Values(search_failure{"probe", 1, "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n", 0},
			  search_failure{"buffer", 0, "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n", 0},
			  search_failure{"search", 2, "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n", 1}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(pci_stop, handles_that_appear_after_the_probe_fail_the_search)
{
	add(1, 0, bridge, 0x0007);
	// The hook runs at the second LocateHandle and adds a handle, so the buffer sized by the probe
	// for one handle is too small for two. The search then fails like any other: it is not
	// repeated with a larger buffer, and the buffer is given back.
	fw.on_call(service::LocateHandle, 2, [&] { add(1, 1, bridge, 0x0007); });
	stop_pci_bus_mastering();
	EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n");
	EXPECT_EQ(fw.outstanding_pools(), 0u);
	EXPECT_EQ(functions[0]->config_word(4), 0x0007);
}

} // namespace
