// The preparation sequence: the fixed order in which the UEFI road gathers
// what the kernel needs once boot services are gone.
#include "sequence.h"

#include <string.h>

#include "config_table.h"
#include "console.h"
#include "devices.h"
#include "file_inputs.h"
#include "input_tables.h"
#include "options.h"
#include "system_table.h"
#include "tree_exit.h"

namespace {

EFI_GUID reservation_list_table_guid = RESERVATION_LIST_TABLE_GUID;
EFI_GUID graphics_output_protocol_guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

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

// When a graphics-output handle exists: the display-information table, then
// the graphics mode, which fills it. Returns the record, or none when there
// is no handle, the record cannot be made or the graphics step fails (then
// the record is withdrawn again). Logs nothing of its own.
display_info_table *prepare_display_info()
{
	UINTN size = 0;
	if (system_table_pointer->BootServices->LocateHandle(ByProtocol, &graphics_output_protocol_guid, nullptr,
							     &size, nullptr) != EFI_BUFFER_TOO_SMALL)
		return nullptr;
	display_info_table *record = create_display_info_forwarder();
	if (record != nullptr && apply_graphics_mode_request(record, &graphics_output_protocol_guid, size) != EFI_SUCCESS) {
		destroy_display_info_table(record);
		record = nullptr;
	}
	return record;
}

// The highest address of the initial RAM disk: image_addr rounded down to
// 4 MiB, plus 512 MiB. Formed in 32 bits it would wrap for an image_addr in
// the top 512 MiB; the ceiling is then the top of the 32-bit space.
uint32_t initrd_ceiling(uint32_t image_addr)
{
	uint64_t ceiling = uint64_t(image_addr & 0xffc00000) + 0x20000000;
	return ceiling > 0xffffffff ? 0xffffffff : static_cast<uint32_t>(ceiling);
}

} // namespace

EFI_STATUS prepare_tables_and_boot(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL *image,
				   uint32_t image_addr, const char *command_line)
{
	EFI_STATUS status = publish_cpu_state_and_check_lpae();
	if (status != EFI_SUCCESS)
		return status;
	display_info_table *display = prepare_display_info();
	// The TPM event log is copied before the initial RAM disk is measured.
	install_measurement_log_table();
	acquire_initrd(image, 0xffffffff, initrd_ceiling(image_addr), nullptr);
	install_entropy_seed_table();
	check_runtime_properties();
	install_reservation_list();
	status = build_tree_and_exit_firmware(image_handle, image, image_addr, command_line);
	destroy_display_info_table(display);
	return status;
}
