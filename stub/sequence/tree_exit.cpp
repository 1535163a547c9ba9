// The last step of the UEFI road: the new device tree, the exit from boot
// services, the virtual address map and the hand-off to the unpacking code.
#include "tree_exit.h"

#include <libfdt.h>
#include <string.h>

#include "console.h"
#include "firmware_memory.h"
#include "options.h"
#include "sequence.h"
#include "system_table.h"

EFI_STATUS build_tree_and_exit_firmware(EFI_HANDLE image_handle,
					EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
					uint32_t image_addr, const char *command_line)
{
	// The loaded image serves the "dtb=" loader, which runs only once the
	// Secure Boot state can be read.
	(void)loaded_image;
	exit_callback_context context = {};
	uint32_t descriptor_size = 0;
	uint32_t descriptor_version = 0;
	if (!opt_novamap) {
		EFI_STATUS status = allocate_runtime_map_buffer(
			&context.runtime_copy, &context.runtime_copy_size,
			&descriptor_size, &descriptor_version);
		if (status != EFI_SUCCESS) {
			log_message(LOG_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
			log_message(LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
			return status;
		}
	}

	// Until the Secure Boot state can be read it counts as not disabled,
	// so no "dtb=" file is loaded.
	if (strstr(command_line, "dtb=") != nullptr)
		log_message(LOG_ERROR "ERROR: Ignoring DTB from command line.\n");
	uint32_t source_size = 0;
	const void *source = device_tree_from_config_table(&source_size);
	if (source != nullptr)
		log_message(LOG_INFO "Using DTB from configuration table\n");
	else
		log_message(LOG_INFO "Generating empty DTB\n");

	log_message(LOG_INFO "Exiting boot services...\n");

	uint32_t new_tree_address;
	if (allocate_pages_below(new_tree_size, &new_tree_address, 0xffffffff) != EFI_SUCCESS) {
		log_message(LOG_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
		goto release_source;
	}
	{
		void *new_tree = reinterpret_cast<void *>(static_cast<uintptr_t>(new_tree_address));
		uint32_t system_table_address = static_cast<uint32_t>(
			reinterpret_cast<uintptr_t>(system_table_pointer));
		if (!construct_new_tree(new_tree, source, source_size, command_line,
					system_table_address)) {
			log_message(LOG_ERROR "ERROR: Unable to construct new device tree.\n");
			goto release_new_tree;
		}

		context.new_tree = new_tree;
		if (leave_boot_services(image_handle, &context, record_final_memory_map) !=
		    EFI_SUCCESS) {
			log_message(LOG_ERROR "ERROR: Exit boot services failed.\n");
			goto release_new_tree;
		}

		// Boot services are gone: from here on nothing is printed,
		// allocated or released.
		if (!opt_novamap)
			apply_virtual_address_map(context.runtime_copy, context.runtime_copy_count,
						  descriptor_size, descriptor_version,
						  context.map_record);
		complete_cpu_state_record();
		uefi_enter_boot_path(image_addr, new_tree, fdt_totalsize(new_tree));
	}

release_new_tree:
	release_pages(new_tree_size, new_tree_address);
release_source:
	if (!opt_novamap)
		system_table_pointer->BootServices->FreePool(context.runtime_copy);
	log_message(LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
	return EFI_LOAD_ERROR;
}
