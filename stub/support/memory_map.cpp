// The memory map fetched into a record that may be published to the kernel.
#include "memory_map.h"

#include "system_table.h"

namespace {
// Room for the descriptors that the record's own allocation, and whatever
// else happens between the probe and the fill, may add to the map.
constexpr uint32_t spare_descriptors = 32;
} // namespace

EFI_STATUS fetch_memory_map(memory_map_record **record, bool install)
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	UINTN probe_size = 0;
	UINTN map_key;
	UINTN descriptor_size;
	UINT32 descriptor_version;
	EFI_STATUS status = boot->GetMemoryMap(&probe_size, nullptr, &map_key, &descriptor_size,
					       &descriptor_version);
	if (status != EFI_BUFFER_TOO_SMALL)
		return EFI_LOAD_ERROR;

	uint32_t capacity = probe_size + spare_descriptors * descriptor_size;
	memory_map_record *map;
	status = boot->AllocatePool(install ? EfiACPIReclaimMemory : EfiLoaderData,
				    capacity + sizeof(memory_map_record), reinterpret_cast<void **>(&map));
	if (status != EFI_SUCCESS)
		return status;

	if (install) {
		status = boot->InstallConfigurationTable(&MEMORY_MAP_RECORD_GUID, map);
		if (status != EFI_SUCCESS) {
			boot->FreePool(map);
			return status;
		}
	}

	map->memory_map_size = capacity;
	map->capacity = capacity;
	status = boot->GetMemoryMap(&map->memory_map_size,
				    reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map->descriptors),
				    &map->map_key, &map->descriptor_size, &map->descriptor_version);
	if (status != EFI_SUCCESS) {
		// A record the firmware still publishes must stay allocated.
		if (!install || boot->InstallConfigurationTable(&MEMORY_MAP_RECORD_GUID, nullptr) == EFI_SUCCESS)
			boot->FreePool(map);
		return status;
	}
	*record = map;
	return EFI_SUCCESS;
}
