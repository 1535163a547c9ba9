// The virtual addresses of the firmware's runtime services: the buffer for the
// runtime part of the memory map, the layout of the runtime regions from
// 512 MiB upwards, and SetVirtualAddressMap after the exit.
#include "tree_exit.h"

#include <string.h>

#include "options.h"
#include "system_table.h"

namespace {

constexpr uint64_t memory_runtime = 1ull << 63;
constexpr uint64_t first_virtual_address = 0x20000000;
constexpr uint64_t region_alignment = 0x10000;
constexpr uint64_t large_region_alignment = 0x200000;

EFI_MEMORY_DESCRIPTOR *descriptor_at(void *map, uint32_t offset)
{
	return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(static_cast<uint8_t *>(map) + offset);
}

uint64_t round_up(uint64_t value, uint64_t alignment)
{
	return (value + alignment - 1) & ~(alignment - 1);
}

} // namespace

EFI_STATUS allocate_runtime_map_buffer(EFI_MEMORY_DESCRIPTOR **runtime_copy,
				       uint32_t *runtime_copy_size,
				       uint32_t *descriptor_size, uint32_t *descriptor_version)
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	UINTN map_size = 0;
	UINTN map_key;
	UINTN reported_descriptor_size;
	UINT32 reported_descriptor_version;
	EFI_STATUS status = boot->GetMemoryMap(&map_size, nullptr, &map_key,
					       &reported_descriptor_size,
					       &reported_descriptor_version);
	if (status != EFI_BUFFER_TOO_SMALL)
		return EFI_LOAD_ERROR;
	*descriptor_size = reported_descriptor_size;
	*descriptor_version = reported_descriptor_version;

	void *buffer;
	status = boot->AllocatePool(EfiLoaderData, map_size, &buffer);
	if (status != EFI_SUCCESS)
		return status;
	*runtime_copy = static_cast<EFI_MEMORY_DESCRIPTOR *>(buffer);
	*runtime_copy_size = map_size;
	return EFI_SUCCESS;
}

void assign_runtime_virtual_addresses(EFI_MEMORY_DESCRIPTOR *map, uint32_t map_size,
				      uint32_t descriptor_size,
				      EFI_MEMORY_DESCRIPTOR *runtime_copy,
				      uint32_t runtime_copy_size, uint32_t *count)
{
	*count = 0;
	uint64_t virtual_base = first_virtual_address;
	uint32_t copied_bytes = 0;
	for (uint32_t offset = 0; offset < map_size; offset += descriptor_size) {
		EFI_MEMORY_DESCRIPTOR *region = descriptor_at(map, offset);
		if ((region->Attribute & memory_runtime) == 0)
			continue;
		region->VirtualStart = region->PhysicalStart;
		if (opt_novamap)
			continue;
		// The copy holds as many descriptors as the whole map did at
		// the probe. A runtime region past that keeps its physical
		// address and stays out of the virtual map: nothing is written
		// past the copy.
		if (runtime_copy_size - copied_bytes < descriptor_size)
			continue;

		uint64_t offset_in_frame = region->PhysicalStart % region_alignment;
		uint64_t size = region->NumberOfPages * 4096 + offset_in_frame;
		bool large = region->PhysicalStart % large_region_alignment == 0 &&
			     size >= large_region_alignment;
		virtual_base = round_up(virtual_base,
					large ? large_region_alignment : region_alignment);
		region->VirtualStart = virtual_base + offset_in_frame;
		virtual_base += size;

		memcpy(descriptor_at(runtime_copy, copied_bytes), region, descriptor_size);
		copied_bytes += descriptor_size;
		*count += 1;
	}
}

void apply_virtual_address_map(EFI_MEMORY_DESCRIPTOR *runtime_copy, uint32_t count,
			       uint32_t descriptor_size, uint32_t descriptor_version,
			       memory_map_record *published)
{
	EFI_STATUS status = system_table_pointer->RuntimeServices->SetVirtualAddressMap(
		count * descriptor_size, descriptor_size, descriptor_version, runtime_copy);
	if (status == EFI_SUCCESS)
		return;
	// Boot services are gone: nothing can be reported. The kernel learns
	// of the failure from the published map.
	for (uint32_t offset = 0; offset < published->memory_map_size;
	     offset += published->descriptor_size) {
		EFI_MEMORY_DESCRIPTOR *region = descriptor_at(published->descriptors, offset);
		if ((region->Attribute & memory_runtime) != 0)
			region->VirtualStart = ~0ull;
	}
}
