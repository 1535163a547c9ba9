// Simulated PCI functions: the PCI I/O protocol over a configuration space
// of 256 bytes, and DisconnectController, which stops the drivers of any
// handle of the database.
#include "simfw_devices.h"

#include <cstring>

#include "state.h"

namespace simfw {

namespace {

// Serves PCI configuration space from a byte array in each pci_function, and a
// DisconnectController that only looks the handle up. The static entry points journal the call,
// return an injected status if there is one, and otherwise reach their object through owner_of.
// The object can then refuse calls itself, through read_fails, write_result and location_result.
// The outcome shows in config_word, writes and disconnects, the last of which counts from the
// firmware's journal.
const EFI_GUID pci_io_guid = EFI_PCI_IO_PROTOCOL_GUID;

uint64_t address(const void *pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// Bytes of a read or write, or 0 when the width is not served or the
// access leaves the configuration space.
uint32_t access_bytes(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count)
{
	if (width > EfiPciIoWidthUint32 || count == 0)
		return 0;
	uint32_t element = 1u << width;
	uint64_t bytes = uint64_t(element) * count;
	// The offset must be aligned to the element, and the sum is taken in 64 bits so that a high
	// offset cannot wrap. Two 32-bit elements at 0xf8 end exactly at 256 and pass; at 0xfc they
	// would end at 260 and give 0.
	if (offset % element != 0 || offset + bytes > 256)
		return 0;
	return uint32_t(bytes);
}

EFI_STATUS EFIAPI sim_disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::DisconnectController,
				     {address(controller), address(driver), address(child)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	// Only the controller has to be known; driver and child are just journaled. The database stays
	// as it is, so a success is visible only in the journal.
	for (const handle_record &h : s.handles)
		if (h.handle == controller)
			return finish_call(s, call.record, EFI_SUCCESS);
	return finish_call(s, call.record, EFI_INVALID_PARAMETER);
}

} // namespace

void install_pci_services(firmware_state &s) { s.tables->boot.DisconnectController = sim_disconnect_controller; }

pci_function::pci_function(firmware &fw, pci_location location, uint16_t class_word, uint16_t command)
	: fw(fw), location(location), handle_(fw.add_handle()), interface{}
{
	interface.protocol.Pci.Read = read;
	interface.protocol.Pci.Write = write;
	interface.protocol.GetLocation = get_location;
	interface.owner = this;
	config[0x00] = 0xf4; // a vendor and device of our own
	config[0x01] = 0x1a;
	std::memcpy(config + 0x04, &command, 2);
	// The word's low byte is the subclass at 0x0a and its high byte the base class at 0x0b, so
	// 0x0300 makes a display controller.
	std::memcpy(config + 0x0a, &class_word, 2);
	fw.install_protocol(handle_, pci_io_guid, &interface.protocol);
}

uint16_t pci_function::config_word(uint32_t offset) const
{
	uint16_t word;
	// offset must be at most 254, so that both bytes lie inside config; it need not be even.
	std::memcpy(&word, config + offset, 2);
	return word;
}

uint32_t pci_function::disconnects() const
{
	uint32_t count = 0;
	for (const call_record &r : fw.calls_of(service::DisconnectController))
		if (r.args[0] == address(handle_) && r.status == EFI_SUCCESS)
			count++;
	return count;
}

pci_function &pci_function::owner_of(EFI_PCI_IO_PROTOCOL *self)
{
	// Holds only while protocol is at the start of the protocol_record.
	return *reinterpret_cast<protocol_record *>(self)->owner;
}

EFI_STATUS EFIAPI pci_function::read(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
				     UINTN count, void *buffer)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::PciRead, {address(self), uint64_t(width), offset, count});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	pci_function &f = owner_of(self);
	uint32_t bytes = access_bytes(width, offset, count);
	if (buffer == nullptr || bytes == 0)
		return finish_call(s, call.record, EFI_UNSUPPORTED);
	// Looked up by the access's first offset only: an entry for 0x06 does not fail a 4-byte read
	// at 0x04.
	auto fails = f.read_fails.find(offset);
	if (fails != f.read_fails.end())
		return finish_call(s, call.record, fails->second);
	std::memcpy(buffer, f.config + offset, bytes);
	return finish_call(s, call.record, EFI_SUCCESS);
}

EFI_STATUS EFIAPI pci_function::write(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
				      UINTN count, void *buffer)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::PciWrite, {address(self), uint64_t(width), offset, count});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	pci_function &f = owner_of(self);
	uint32_t bytes = access_bytes(width, offset, count);
	if (buffer == nullptr || bytes == 0)
		return finish_call(s, call.record, EFI_UNSUPPORTED);
	uint32_t first = 0;
	// access_bytes has limited the element to 4 bytes, so it fits in first; narrower ones leave
	// the upper bytes 0. The write is noted before write_result is applied, so writes that it
	// refuses show up too.
	std::memcpy(&first, buffer, 1u << width);
	f.writes.push_back({offset, width, first});
	if (f.write_result != EFI_SUCCESS)
		return finish_call(s, call.record, f.write_result);
	std::memcpy(f.config + offset, buffer, bytes);
	return finish_call(s, call.record, EFI_SUCCESS);
}

EFI_STATUS EFIAPI pci_function::get_location(EFI_PCI_IO_PROTOCOL *self, UINTN *segment, UINTN *bus,
					     UINTN *device, UINTN *function)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::GetLocation,
				     {address(self), address(segment), address(bus), address(device)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	pci_function &f = owner_of(self);
	if (f.location_result != EFI_SUCCESS)
		return finish_call(s, call.record, f.location_result);
	if (segment == nullptr || bus == nullptr || device == nullptr || function == nullptr)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	*segment = f.location.segment;
	*bus = f.location.bus;
	*device = f.location.device;
	*function = f.location.function;
	return finish_call(s, call.record, EFI_SUCCESS, f.location.bus);
}

} // namespace simfw
