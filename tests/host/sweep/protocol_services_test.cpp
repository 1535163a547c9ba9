// The protocol members of the simulated firmware are services of its
// journal, as the boot services are: each call is recorded with the code
// that made it, and a failure injected for one is answered at once, before
// the device behind it sees the call. The sweep fails the calls of the
// road's inputs and devices through this.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "files.h"
#include "rng.h"
#include "simfw_devices.h"

namespace sweep {
namespace {

using simfw::service;

// Runs one call of each listed protocol member twice, on a new firmware each time: once
// undisturbed and once with a failure injected for it. Each table row builds its device, calls
// arm() directly before the member, and then judges from the device's state whether the call got
// through. The parameterized test supplies arm() and compares the status, that judgement and the
// last journal entry. A row therefore must make no other journaled call after the one it tests.
const EFI_GUID simple_file_system_guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
const EFI_GUID file_info_guid = EFI_FILE_INFO_ID;

// Calls one member through its protocol, after arm() (which injects the
// failure when the case is run so). acted: whether the device behind the
// member saw the call.
struct member_case {
	// Also becomes the name of the test instance, with dots replaced.
	const char *name;
	// The service expected in the last journal entry, and the one for which the failure is
	// injected.
	service which;
	// Returns the member's status. It must set acted before its local devices are destroyed, since
	// the evidence lives in them.
	std::function<EFI_STATUS(simfw::firmware &, const std::function<void()> &arm, bool &acted)> call;
};

// The lookup is a boot service call of its own, so a row has to do it before arm(); made later, it
// could become the last journal entry in place of the tested call.
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *volume_of(simfw::firmware &fw, EFI_HANDLE volume)
{
	void *interface = nullptr;
	fw.system_table()->BootServices->HandleProtocol(volume, &simple_file_system_guid, &interface);
	return static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(interface);
}

// The PCI I/O protocol of a simulated PCI function.
EFI_PCI_IO_PROTOCOL *pci_io_of(simfw::firmware &fw, simfw::pci_function &pci)
{
	void *interface = nullptr;
	const EFI_GUID guid = EFI_PCI_IO_PROTOCOL_GUID;
	fw.system_table()->BootServices->HandleProtocol(pci.handle(), &guid, &interface);
	return static_cast<EFI_PCI_IO_PROTOCOL *>(interface);
}

// A volume holding "a.txt", its root, and the file opened on it.
struct opened_file {
	// The simulated file system must exist before the two pointers below are filled from it, and
	// it is what the rows question afterwards.
	simfw::file_services files;
	EFI_FILE_PROTOCOL *root = nullptr;
	EFI_FILE_PROTOCOL *file = nullptr;
	explicit opened_file(simfw::firmware &fw) : files(fw)
	{
		EFI_HANDLE volume = files.add_volume("V", simfw::vendor_node(1));
		files.add_file(volume, u"a.txt", {1, 2, 3});
		// The protocol is looked up twice, once to find the function and once as the object passed
		// to it.
		volume_of(fw, volume)->OpenVolume(volume_of(fw, volume), &root);
		// After this, two handles are open, the root and the file, and Open has been called once.
		// The rows below count from that state.
		root->Open(root, &file, u"a.txt", EFI_FILE_MODE_READ, 0);
	}
};

// Each row picks evidence that differs between a call that got through and one that was stopped,
// such as a changed count, a filled buffer or a new mode. Buffers used as evidence start at zero
// for that reason.
const std::vector<member_case> members = {
	{"OpenVolume", service::OpenVolume,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 simfw::file_services files(fw);
		 EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *volume = volume_of(fw, files.add_volume("V", simfw::vendor_node(1)));
		 EFI_FILE_PROTOCOL *root;
		 arm();
		 EFI_STATUS status = volume->OpenVolume(volume, &root);
		 // The root is the first handle on this volume, so one open handle means that the call
		 // arrived.
		 acted = files.open_handles() == 1;
		 return status;
	 }},
	{"Open", service::Open,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 opened_file f(fw);
		 EFI_FILE_PROTOCOL *again;
		 arm();
		 EFI_STATUS status = f.root->Open(f.root, &again, u"a.txt", EFI_FILE_MODE_READ, 0);
		 // The file opened by the constructor and this one. The root came from OpenVolume and is
		 // not counted here.
		 acted = f.files.opened().size() == 2;
		 return status;
	 }},
	{"Close", service::Close,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 opened_file f(fw);
		 arm();
		 EFI_STATUS status = f.file->Close(f.file);
		 // Two handles were open; closing the file leaves the root.
		 acted = f.files.open_handles() == 1;
		 return status;
	 }},
	{"GetInfo", service::GetInfo,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 opened_file f(fw);
		 // Aligned because the file information begins with 64-bit fields, and larger than the
		 // structure because the file name follows it.
		 alignas(8) uint8_t buffer[256] = {};
		 UINTN size = sizeof(buffer);
		 arm();
		 EFI_STATUS status = f.file->GetInfo(f.file, &file_info_guid, &size, buffer);
		 acted = reinterpret_cast<EFI_FILE_INFO *>(buffer)->FileSize == 3;
		 return status;
	 }},
	{"Read", service::Read,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 opened_file f(fw);
		 uint8_t buffer[3] = {};
		 UINTN size = sizeof(buffer);
		 arm();
		 EFI_STATUS status = f.file->Read(f.file, &size, buffer);
		 // The last byte of the file is 3, so a buffer still at zero shows that nothing was read.
		 acted = buffer[2] == 3;
		 return status;
	 }},
	{"ConvertTextToDevicePath", service::ConvertTextToDevicePath,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 simfw::file_services files(fw);
		 // Publishes the protocol, so it has to come before the lookup.
		 files.install_device_path_from_text();
		 const EFI_GUID guid = EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;
		 void *interface;
		 fw.system_table()->BootServices->LocateProtocol(&guid, nullptr, &interface);
		 auto *from_text = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *>(interface);
		 arm();
		 EFI_DEVICE_PATH_PROTOCOL *path = from_text->ConvertTextToDevicePath(u"a.txt");
		 acted = files.converted().size() == 1;
		 // This member returns a pointer, not a status. When it is null, the status is taken from
		 // the journal, where the failed call is the latest entry.
		 return path != nullptr ? EFI_SUCCESS : fw.journal().back().status;
	 }},
	{"LoadFile", service::LoadFile,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 simfw::load_file2_provider provider = {};
		 provider.data = {1, 2, 3};
		 simfw::install_load_file2(fw, provider, simfw::end_node());
		 uint8_t buffer[3] = {};
		 UINTN size = sizeof(buffer);
		 arm();
		 // Called directly through the provider's own protocol structure, so no lookup is needed.
		 EFI_STATUS status = provider.protocol.LoadFile(&provider.protocol, nullptr, 0, &size, buffer);
		 // Checks both that the provider recorded the call and that its last byte reached the
		 // buffer.
		 acted = provider.calls.size() == 1 && buffer[2] == 3;
		 return status;
	 }},
	{"GetRNG", service::GetRNG,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 simfw::rng_device rng(fw);
		 uint8_t bytes[4];
		 arm();
		 EFI_STATUS status = rng.protocol.GetRNG(&rng.protocol, nullptr, sizeof(bytes), bytes);
		 // The bytes are random, so the device's record of the call serves as evidence instead of
		 // their values.
		 acted = rng.calls.size() == 1;
		 return status;
	 }},
	{"QueryMode", service::QueryMode,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 simfw::graphics_adapter adapter(fw, {{800, 600, 1}, {1024, 768, 1}}, 0, true);
		 UINTN size;
		 EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info;
		 // Counted after the adapter is built, so that only a pool added by the query makes a
		 // difference.
		 uint32_t pools = fw.outstanding_pools();
		 arm();
		 EFI_STATUS status = adapter.protocol()->QueryMode(adapter.protocol(), 1, &size, &info);
		 // A successful query hands its result over in a new pool. A failed one must neither be
		 // recorded by the adapter nor leave a pool behind.
		 acted = adapter.queries.size() == 1 && fw.outstanding_pools() == pools + 1;
		 return status;
	 }},
	{"SetMode", service::SetMode,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 simfw::graphics_adapter adapter(fw, {{800, 600, 1}, {1024, 768, 1}}, 0, true);
		 arm();
		 // The adapter starts in mode 0, so asking for mode 1 makes success visible; asking for 0
		 // would look the same either way.
		 EFI_STATUS status = adapter.protocol()->SetMode(adapter.protocol(), 1);
		 acted = adapter.current() == 1;
		 return status;
	 }},
	{"GetLocation", service::GetLocation,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 simfw::pci_function pci(fw, {0, 3, 0, 0}, 0x0200, 0x0007);
		 EFI_PCI_IO_PROTOCOL *io = pci_io_of(fw, pci);
		 UINTN segment = 0, bus = 0, device = 0, function = 0;
		 arm();
		 EFI_STATUS status = io->GetLocation(io, &segment, &bus, &device, &function);
		 // The function was placed on bus 3, and the variable started at 0.
		 acted = bus == 3;
		 return status;
	 }},
	{"Pci.Read", service::PciRead,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 simfw::pci_function pci(fw, {0, 3, 0, 0}, 0x0200, 0x0007);
		 EFI_PCI_IO_PROTOCOL *io = pci_io_of(fw, pci);
		 uint16_t word = 0;
		 arm();
		 EFI_STATUS status = io->Pci.Read(io, EfiPciIoWidthUint16, 0x0a, 1, &word);
		 // The 16-bit value read back is the one given when the function was built.
		 acted = word == 0x0200;
		 return status;
	 }},
	{"Pci.Write", service::PciWrite,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 simfw::pci_function pci(fw, {0, 3, 0, 0}, 0x0200, 0x0007);
		 EFI_PCI_IO_PROTOCOL *io = pci_io_of(fw, pci);
		 uint16_t command = 0x0003;
		 arm();
		 EFI_STATUS status = io->Pci.Write(io, EfiPciIoWidthUint16, 0x04, 1, &command);
		 // The device lists the writes it receives, so the evidence does not depend on what the
		 // register held before.
		 acted = pci.writes.size() == 1;
		 return status;
	 }},
	{"GetMemoryAttributes", service::GetMemoryAttributes,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 simfw::memory_attributes m(fw, EFI_MEMORY_XP);
		 void *interface;
		 const EFI_GUID guid = EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID;
		 fw.system_table()->BootServices->LocateProtocol(&guid, nullptr, &interface);
		 auto *p = static_cast<EFI_MEMORY_ATTRIBUTE_PROTOCOL *>(interface);
		 UINT64 attributes = 0;
		 arm();
		 EFI_STATUS status = p->GetMemoryAttributes(p, 0x40000000, EFI_PAGE_SIZE, &attributes);
		 // A query changes no attribute, so the recorded call is what shows that it arrived.
		 acted = m.calls.size() == 1;
		 return status;
	 }},
	{"SetMemoryAttributes", service::SetMemoryAttributes,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 simfw::memory_attributes m(fw);
		 void *interface;
		 const EFI_GUID guid = EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID;
		 fw.system_table()->BootServices->LocateProtocol(&guid, nullptr, &interface);
		 auto *p = static_cast<EFI_MEMORY_ATTRIBUTE_PROTOCOL *>(interface);
		 arm();
		 EFI_STATUS status = p->SetMemoryAttributes(p, 0x40000000, EFI_PAGE_SIZE, EFI_MEMORY_RO);
		 // No starting attributes were given, so read-only on this page can only come from the
		 // call.
		 acted = m.of_page(0x40000000) == EFI_MEMORY_RO;
		 return status;
	 }},
	{"ClearMemoryAttributes", service::ClearMemoryAttributes,
	 [](simfw::firmware &fw, const std::function<void()> &arm, bool &acted) {
		 // Starts with execute protection set, so that clearing it has a visible effect: 0 after
		 // success, still set after a refused call.
		 simfw::memory_attributes m(fw, EFI_MEMORY_XP);
		 void *interface;
		 const EFI_GUID guid = EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID;
		 fw.system_table()->BootServices->LocateProtocol(&guid, nullptr, &interface);
		 auto *p = static_cast<EFI_MEMORY_ATTRIBUTE_PROTOCOL *>(interface);
		 arm();
		 EFI_STATUS status = p->ClearMemoryAttributes(p, 0x40000000, EFI_PAGE_SIZE, EFI_MEMORY_XP);
		 acted = m.of_page(0x40000000) == 0;
		 return status;
	 }},
};

class protocol_member : public ::testing::TestWithParam<member_case> {};

// Both runs use the same row, which means that the evidence has to be true in the first and false
// in the second. A row whose evidence never changes fails one of them.
TEST_P(protocol_member, is_journaled_and_a_failure_injected_for_it_never_reaches_the_device)
{
	const member_case &c = GetParam();
	{
		simfw::firmware fw;
		// Starts as the opposite of what this run expects, as it does in the second run, so a row
		// that forgets to set it fails.
		bool acted = false;
		// Nothing is injected here; the empty arm() shows that the call works when left alone.
		EFI_STATUS status = c.call(fw, [] {}, acted);
		EXPECT_EQ(status, EFI_SUCCESS);
		EXPECT_TRUE(acted) << "the device did not see the call";
		ASSERT_FALSE(fw.journal().empty());
		EXPECT_EQ(fw.journal().back().which, c.which);
		EXPECT_EQ(fw.journal().back().status, EFI_SUCCESS);
		// The code address that made the call must have been recorded, whatever its value.
		EXPECT_NE(fw.journal().back().caller, 0u);
	}
	{
		// A new firmware, so calls and devices from the first run do not affect the count below.
		simfw::firmware fw;
		bool acted = true;
		// The count is read when the row calls arm(), after its setup. For Open the setup has made
		// one call, so the failure is set for the second. Injecting it for every call would
		// already break the setup.
		EFI_STATUS status = c.call(fw, [&] { fw.fail_call(c.which, fw.calls(c.which) + 1, EFI_DEVICE_ERROR); }, acted);
		EXPECT_EQ(status, EFI_DEVICE_ERROR);
		EXPECT_FALSE(acted) << "the device saw a call that was failed for it";
		ASSERT_FALSE(fw.journal().empty());
		EXPECT_EQ(fw.journal().back().which, c.which);
		EXPECT_EQ(fw.journal().back().status, EFI_DEVICE_ERROR);
	}
}

INSTANTIATE_TEST_SUITE_P(members, protocol_member, ::testing::ValuesIn(members),
			 [](const ::testing::TestParamInfo<member_case> &info) {
				 // GoogleTest accepts only letters, digits and underscores in these names, so
				 // "Pci.Read" becomes "Pci_Read".
				 std::string name = info.param.name;
				 for (char &c : name)
					 if (c == '.')
						 c = '_';
				 return name;
			 });

} // namespace
} // namespace sweep
