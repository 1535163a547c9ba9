// The exit from boot services: the final memory map, published for the
// kernel, the callback that finishes what depends on it, and ExitBootServices
// with its one retry on a stale map key.
#include "tree_exit.h"

#include "devices.h"
#include "options.h"
#include "system_table.h"

EFI_STATUS leave_boot_services(EFI_HANDLE image_handle, void *context,
			       exit_callback callback)
{
	if (opt_disable_early_pci_dma)
		stop_pci_bus_mastering();
	memory_map_record *record;
	EFI_STATUS status = fetch_memory_map(&record, true);
	if (status != EFI_SUCCESS)
		return status;

	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	status = callback(record, context);
	if (status != EFI_SUCCESS) {
		// A record the firmware still publishes must stay allocated.
		if (boot->InstallConfigurationTable(&MEMORY_MAP_RECORD_GUID, nullptr) == EFI_SUCCESS)
			boot->FreePool(record);
		return status;
	}

	status = boot->ExitBootServices(image_handle, record->map_key);
	if (status != EFI_INVALID_PARAMETER)
		return status;

	// The map changed after it was read. From here on the record stays
	// allocated and published whatever fails.
	record->memory_map_size = record->capacity;
	status = boot->GetMemoryMap(&record->memory_map_size,
				    reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(record->descriptors),
				    &record->map_key, &record->descriptor_size,
				    &record->descriptor_version);
	if (status != EFI_SUCCESS)
		return status;
	status = callback(record, context);
	if (status != EFI_SUCCESS)
		return status;
	return boot->ExitBootServices(image_handle, record->map_key);
}

EFI_STATUS record_final_memory_map(memory_map_record *record, void *context)
{
	exit_callback_context *exit = static_cast<exit_callback_context *>(context);
	exit->map_record = record;
	assign_runtime_virtual_addresses(
		reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(record->descriptors),
		record->memory_map_size, record->descriptor_size, exit->runtime_copy,
		exit->runtime_copy_size, &exit->runtime_copy_count);
	return write_final_memory_map(exit->new_tree, record) ? EFI_SUCCESS : EFI_LOAD_ERROR;
}
