// The initial RAM disk: from the LoadFile2 provider of the vendor media
// device path (measured into the TPM), else from the "initrd=" files, and
// its location published for the kernel.
#include "file_inputs.h"

#include "console.h"
#include "firmware_memory.h"
#include "options.h"
#include "protocol_interface.h"
#include "system_table.h"
#include "tpm_measure.h"

const initrd_media_path initrd_media_device_path = {
	{4, 3, {20, 0}}, // Media Device Path, Vendor-Defined
	ORVIK_EFI_INITRD_MEDIA_GUID,
	{0x7f, 0xff, {4, 0}}, // End Entire Device Path
};

namespace {

EFI_GUID load_file2_guid = EFI_LOAD_FILE2_PROTOCOL_GUID;
EFI_GUID initrd_media_guid = ORVIK_EFI_INITRD_MEDIA_GUID;

const CHAR16 initrd_option[] = u"initrd=";
constexpr int32_t initrd_option_size = 14; // seven units, no terminator
static_assert(sizeof(initrd_option) == initrd_option_size + 2);

EFI_STATUS report_failure(EFI_STATUS status)
{
	log_message(LOG_ERROR "ERROR: Failed to load initrd: 0x%lx\n", static_cast<unsigned long>(status));
	return status;
}

// Publishes the RAM disk's initrd_location (size bytes at address). On
// failure the record is freed and the RAM disk's pages are released by the
// size they were taken for, allocated_size.
EFI_STATUS publish(uint32_t address, uint32_t size, uint32_t allocated_size,
		   initrd_location **record_out)
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	initrd_location *record;
	EFI_STATUS status = boot->AllocatePool(EfiLoaderData, sizeof(initrd_location),
					       reinterpret_cast<void **>(&record));
	if (status != EFI_SUCCESS) {
		release_pages(allocated_size, address);
		return report_failure(status);
	}
	record->start_address = address;
	record->byte_count = size;
	status = boot->InstallConfigurationTable(&initrd_media_guid, record);
	if (status != EFI_SUCCESS) {
		boot->FreePool(record);
		release_pages(allocated_size, address);
		return report_failure(status);
	}
	if (record_out != nullptr)
		*record_out = record;
	return EFI_SUCCESS;
}

// When the LoadFile2 route finds no provider or no pages: the "initrd="
// files, unless the status says more than "not found".
EFI_STATUS fall_back(EFI_STATUS status, EFI_LOADED_IMAGE_PROTOCOL *image, uint32_t soft_limit,
		     uint32_t hard_limit, initrd_location **record)
{
	if (status != EFI_NOT_FOUND)
		return report_failure(status);
	if (image == nullptr)
		return EFI_SUCCESS;
	uint32_t address, size;
	status = load_files_from_command_line(image, initrd_option, initrd_option_size, soft_limit,
					      hard_limit, &address, &size);
	if (status == EFI_NOT_READY || status == EFI_UNSUPPORTED)
		return EFI_SUCCESS;
	if (status != EFI_SUCCESS)
		return report_failure(status);
	log_message(LOG_INFO "Loaded initrd from command line option\n");
	return publish(address, size, size, record);
}

} // namespace

EFI_STATUS acquire_initrd(EFI_LOADED_IMAGE_PROTOCOL *image, uint32_t soft_limit,
			  uint32_t hard_limit, initrd_location **record)
{
	if (opt_noinitrd)
		return EFI_SUCCESS;
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	EFI_DEVICE_PATH_PROTOCOL *path = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(
		&initrd_media_device_path.vendor);
	EFI_HANDLE handle;
	EFI_STATUS status = boot->LocateDevicePath(&load_file2_guid, &path, &handle);
	if (status != EFI_SUCCESS)
		return fall_back(status, image, soft_limit, hard_limit, record);
	EFI_LOAD_FILE2_PROTOCOL *load_file;
	status = interface_status(boot->HandleProtocol(handle, &load_file2_guid, reinterpret_cast<void **>(&load_file)),
				  load_file, EFI_NOT_FOUND);
	if (status != EFI_SUCCESS)
		return fall_back(status, image, soft_limit, hard_limit, record);

	// The firmware's own LoadFile statuses are not shown: both calls
	// fail as EFI_LOAD_ERROR.
	UINTN size = 0;
	if (load_file->LoadFile(load_file, path, 0, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
		return report_failure(EFI_LOAD_ERROR);
	uint32_t allocated_size = size;
	uint32_t address;
	status = allocate_pages_below(allocated_size, &address, hard_limit);
	if (status != EFI_SUCCESS)
		return fall_back(status, image, soft_limit, hard_limit, record);
	if (load_file->LoadFile(load_file, path, 0, &size,
				reinterpret_cast<void *>(static_cast<uintptr_t>(address))) != EFI_SUCCESS) {
		release_pages(allocated_size, address);
		return report_failure(EFI_LOAD_ERROR);
	}
	log_message(LOG_INFO "Loaded initrd from ORVIK_EFI_INITRD_MEDIA_GUID device path\n");
	if (size != 0 && tpm_measure_buffer(address, size, initrd_event) == EFI_SUCCESS)
		log_message(LOG_INFO "Measured initrd data into PCR 9\n");
	return publish(address, size, allocated_size, record);
}
