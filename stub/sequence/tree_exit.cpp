// The last step of the UEFI road: the new device tree, the exit from boot
// services, the virtual address map and the hand-off to the unpacking code.
#include "tree_exit.h"

#include <libfdt.h>
#include <string.h>

#include "console.h"
#include "file_inputs.h"
#include "firmware_memory.h"
#include "options.h"
#include "sequence.h"
#include "system_table.h"

namespace {

const CHAR16 dtb_option[] = u"dtb=";
constexpr int32_t dtb_option_size = 8; // four units, no terminator
static_assert(sizeof(dtb_option) == dtb_option_size + 2);

} // namespace

EFI_STATUS build_tree_and_exit_firmware(EFI_HANDLE image_handle,
					EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
					uint32_t image_addr, const char *command_line)
{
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

	// A "dtb=" file is the source only while Secure Boot is disabled; a
	// tree loaded so is ours to release on failure, the firmware's never.
	uint32_t source_size = 0;
	uint32_t loaded_address = 0;
	uint32_t loaded_size = 0;
	const void *source = nullptr;
	if (query_secure_boot_state() == secure_boot_disabled) {
		EFI_STATUS status = load_files_from_command_line(
			loaded_image, dtb_option, dtb_option_size, 0xffffffff, 0xffffffff,
			&loaded_address, &loaded_size);
		if (status == EFI_SUCCESS) {
			source = reinterpret_cast<const void *>(static_cast<uintptr_t>(loaded_address));
			source_size = loaded_size;
		} else if (status != EFI_NOT_READY) {
			// The loader has released its pages and written no output.
			log_message(LOG_ERROR "ERROR: Failed to load device tree!\n");
			goto release_source;
		}
	} else if (strstr(command_line, "dtb=") != nullptr) {
		log_message(LOG_ERROR "ERROR: Ignoring DTB from command line.\n");
	}
	if (source != nullptr) {
		log_message(LOG_INFO "Using DTB from command line\n");
	} else {
		source = device_tree_from_config_table(&source_size);
		if (source != nullptr)
			log_message(LOG_INFO "Using DTB from configuration table\n");
		else
			log_message(LOG_INFO "Generating empty DTB\n");
	}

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
	release_pages(loaded_size, loaded_address);
	if (!opt_novamap)
		system_table_pointer->BootServices->FreePool(context.runtime_copy);
	log_message(LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
	return EFI_LOAD_ERROR;
}
