// The image's memory attributes through the firmware's memory-attribute
// protocol: code read-only and executable, data non-executable.
#include "devices.h"

#include "console.h"
#include "protocol_interface.h"
#include "system_table.h"

namespace {

EFI_GUID memory_attribute_guid = EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID;

} // namespace

void set_image_memory_protection(uint32_t base, uint32_t size, uint32_t code_size)
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	void *interface;
	if (interface_status(boot->LocateProtocol(&memory_attribute_guid, nullptr, &interface), interface,
			     EFI_NOT_FOUND) != EFI_SUCCESS)
		return;
	EFI_MEMORY_ATTRIBUTE_PROTOCOL *attributes = static_cast<EFI_MEMORY_ATTRIBUTE_PROTOCOL *>(interface);

	uint64_t held;
	EFI_STATUS status = attributes->GetMemoryAttributes(attributes, base, size, &held);
	if (status != EFI_SUCCESS) {
		log_message(LOG_WARNING "WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n",
			    static_cast<unsigned long>(status));
		return;
	}
	if (attributes->SetMemoryAttributes(attributes, base, code_size, EFI_MEMORY_RO) != EFI_SUCCESS) {
		log_message(LOG_WARNING "WARNING: Failed to remap code region read-only\n");
		return;
	}
	if (held & EFI_MEMORY_XP) {
		// The whole image is non-executable: only the code part changes.
		if (attributes->ClearMemoryAttributes(attributes, base, code_size, EFI_MEMORY_XP) != EFI_SUCCESS)
			log_message(LOG_WARNING "WARNING: Failed to remap code region executable\n");
	} else if (attributes->SetMemoryAttributes(attributes, base + code_size, size - code_size,
						   EFI_MEMORY_XP) != EFI_SUCCESS) {
		log_message(LOG_WARNING "WARNING: Failed to remap data region non-executable\n");
	}
}
