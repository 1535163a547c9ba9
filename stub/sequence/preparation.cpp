// The preparation sequence: the fixed order in which the UEFI road gathers
// what the kernel needs once boot services are gone.
#include "sequence.h"

#include <string.h>

#include "config_table.h"
#include "console.h"
#include "input_tables.h"
#include "options.h"
#include "system_table.h"
#include "tree_exit.h"

namespace {

EFI_GUID reservation_list_table_guid = RESERVATION_LIST_TABLE_GUID;

constexpr uint32_t reservation_list_size = 16;
constexpr uint32_t defined_runtime_services = 0x3fff;

// Sets opt_novamap when the firmware says SetVirtualAddressMap is not
// supported; never clears it.
void check_runtime_properties()
{
	const EFI_RT_PROPERTIES_TABLE *table =
		static_cast<const EFI_RT_PROPERTIES_TABLE *>(find_config_table(EFI_RT_PROPERTIES_TABLE_GUID));
	uint32_t supported =
		table != nullptr ? table->RuntimeServicesSupported & defined_runtime_services : defined_runtime_services;
	if (!(supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP))
		opt_novamap = 1;
}

// Publishes the kernel's empty list of memory reservations. Failures are only
// logged; a record that cannot be published stays allocated.
void install_reservation_list()
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	void *record;
	if (boot->AllocatePool(EfiLoaderData, reservation_list_size, &record) != EFI_SUCCESS) {
		log_message(LOG_ERROR "ERROR: Failed to allocate memreserve entry!\n");
		return;
	}
	memset(record, 0, reservation_list_size);
	if (boot->InstallConfigurationTable(&reservation_list_table_guid, record) != EFI_SUCCESS)
		log_message(LOG_ERROR "ERROR: Failed to install memreserve config table!\n");
}

} // namespace

EFI_STATUS prepare_tables_and_boot(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL *image,
				   uint32_t image_addr, const char *command_line)
{
	EFI_STATUS status = publish_cpu_state_and_check_lpae();
	if (status != EFI_SUCCESS)
		return status;
	// Graphics: display-information table, then the graphics mode (not built yet).
	// The TPM event log is copied before the initial RAM disk is measured.
	install_measurement_log_table();
	// Initial RAM disk below (image_addr rounded down to 4 MiB) + 512 MiB (not built yet).
	install_entropy_seed_table();
	check_runtime_properties();
	install_reservation_list();
	status = build_tree_and_exit_firmware(image_handle, image, image_addr, command_line);
	// Display-information table withdrawn again (not built yet).
	return status;
}
