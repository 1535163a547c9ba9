// The PE entry point: the door through which UEFI firmware starts the image.
#include "sequence.h"

#include "console.h"
#include "firmware_memory.h"
#include "protocol_interface.h"
#include "system_table.h"

namespace {

EFI_GUID loaded_image_protocol_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

} // namespace

extern "C" EFI_STATUS uefi_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE *system_table)
{
	system_table_pointer = system_table;
	if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE)
		return EFI_INVALID_PARAMETER;

	EFI_LOADED_IMAGE_PROTOCOL *image;
	EFI_STATUS status = interface_status(system_table->BootServices->HandleProtocol(
						     image_handle, &loaded_image_protocol_guid,
						     reinterpret_cast<void **>(&image)),
					     image, EFI_UNSUPPORTED);
	if (status != EFI_SUCCESS) {
		log_message(LOG_ERROR "ERROR: Failed to get loaded image protocol\n");
		return status;
	}
	char *command_line;
	status = fetch_and_parse_command_line(image, &command_line);
	if (status != EFI_SUCCESS)
		return status;

	log_message(LOG_INFO "Booting Orvik Kernel...\n");
	uint32_t image_addr = 0, image_size = 0, reserve_addr = 0, reserve_size = 0;
	status = reserve_kernel_region(&image_addr, &image_size, &reserve_addr, &reserve_size);
	if (status != EFI_SUCCESS) {
		log_message(LOG_ERROR "ERROR: Failed to relocate kernel\n");
		return status;
	}
	status = prepare_tables_and_boot(image_handle, image, image_addr, command_line);
	release_pages(image_size, image_addr);
	release_pages(reserve_size, reserve_addr);
	return status;
}
