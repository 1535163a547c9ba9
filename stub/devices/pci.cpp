// The stop of PCI bus mastering before the exit from boot services: the
// drivers of devices off bus 0 are disconnected, so that they stop their
// transfers, and every PCI-to-PCI bridge stops forwarding its devices'.
#include "devices.h"

#include "console.h"
#include "system_table.h"

namespace {

EFI_GUID pci_io_guid = EFI_PCI_IO_PROTOCOL_GUID;

constexpr uint32_t command_register = 0x04;
constexpr uint32_t class_word = 0x0a;
constexpr uint16_t bus_master_enable = 0x0004;
constexpr uint16_t class_vga_display = 0x0300;
constexpr uint16_t class_pci_bridge = 0x0604;

// The PCI I/O protocol of a handle, or none.
EFI_PCI_IO_PROTOCOL *pci_io_of(EFI_HANDLE handle)
{
	void *interface = nullptr;
	if (system_table_pointer->BootServices->HandleProtocol(handle, &pci_io_guid, &interface) != EFI_SUCCESS)
		return nullptr;
	return static_cast<EFI_PCI_IO_PROTOCOL *>(interface);
}

bool read_config_word(EFI_PCI_IO_PROTOCOL *pci, uint32_t offset, uint16_t *word)
{
	return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, word) == EFI_SUCCESS;
}

// One pass over the handles. The first: every device off bus 0 but a
// VGA-compatible display controller loses its drivers. The second
// (bridges): Bus Master Enable cleared in every PCI-to-PCI bridge that has
// it set, every other command bit kept.
void stop_pass(EFI_HANDLE *handles, uint32_t count, bool bridges)
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	for (uint32_t i = 0; i < count; i++) {
		EFI_PCI_IO_PROTOCOL *pci = pci_io_of(handles[i]);
		if (pci == nullptr)
			continue;
		UINTN segment, bus, device, function;
		if (!bridges && (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0))
			continue;
		uint16_t class_code, command;
		if (!read_config_word(pci, class_word, &class_code))
			continue;
		if (!bridges) {
			if (class_code != class_vga_display)
				boot->DisconnectController(handles[i], nullptr, nullptr);
			continue;
		}
		if (class_code != class_pci_bridge || !read_config_word(pci, command_register, &command) ||
		    !(command & bus_master_enable))
			continue;
		command &= uint16_t(~bus_master_enable);
		if (pci->Pci.Write(pci, EfiPciIoWidthUint16, command_register, 1, &command) != EFI_SUCCESS)
			log_message(LOG_ERROR "ERROR: Failed to disable PCI busmastering\n");
	}
}

} // namespace

void stop_pci_bus_mastering()
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	UINTN size = 0;
	EFI_STATUS status = boot->LocateHandle(ByProtocol, &pci_io_guid, nullptr, &size, nullptr);
	if (status == EFI_SUCCESS || status == EFI_NOT_FOUND)
		return;
	EFI_HANDLE *handles = nullptr;
	if (status == EFI_BUFFER_TOO_SMALL) {
		if (boot->AllocatePool(EfiLoaderData, size, reinterpret_cast<void **>(&handles)) != EFI_SUCCESS) {
			log_message(LOG_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
			return;
		}
		status = boot->LocateHandle(ByProtocol, &pci_io_guid, nullptr, &size, handles);
		if (status == EFI_SUCCESS) {
			uint32_t count = size / sizeof(EFI_HANDLE);
			for (int pass = 0; pass < 2; pass++)
				stop_pass(handles, count, pass != 0);
		}
	}
	if (status != EFI_SUCCESS)
		log_message(LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
	if (handles != nullptr)
		boot->FreePool(handles);
}
