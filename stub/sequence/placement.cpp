// Kernel placement: the region where subsystem 1 unpacks and enters the
// kernel, kept allocated from the firmware until the hand-off.
#include "sequence.h"

#include <string.h>

#include "console.h"
#include "memory_map.h"
#include "system_table.h"

// The unpacked kernel's size, little-endian at any alignment right after the
// payload; defined by the image's link.
extern "C" const uint8_t unpacked_size_word[4];

namespace {

constexpr uint32_t page_size = 0x1000;
constexpr uint32_t kernel_alignment = 0x200000;	 // kernel_base: 2 MiB
constexpr uint32_t round_down_threshold = 0x3000; // from kernel_base to reserve_addr
constexpr uint32_t image_offset = 0x8000;	 // from kernel_base to image_addr
constexpr uint64_t minimum_kept_size = 0x2000000; // 32 MiB
constexpr uint32_t memory_hot_pluggable = 0x100000;
constexpr uint64_t four_gib = 0x100000000ull;

uint32_t read_unpacked_size()
{
	return unpacked_size_word[0] | unpacked_size_word[1] << 8 | unpacked_size_word[2] << 16 |
	       static_cast<uint32_t>(unpacked_size_word[3]) << 24;
}

constexpr uint64_t round_up(uint64_t value, uint64_t alignment)
{
	return (value + alignment - 1) & ~(alignment - 1);
}

// Bytes kept from reserve_addr: the 0x5000 up to image_addr and the whole
// unpacked kernel, in whole 2 MiB, and never less than 32 MiB.
uint64_t kept_region_size(uint32_t unpacked_size)
{
	uint64_t needed = round_up(uint64_t(image_offset - round_down_threshold) + unpacked_size,
				   kernel_alignment);
	return needed > minimum_kept_size ? needed : minimum_kept_size;
}

} // namespace

EFI_STATUS alloc_first_fit_region(uint32_t size, uint32_t alignment, uint32_t *address, uint32_t lowest)
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	memory_map_record *map;
	EFI_STATUS status = fetch_memory_map(&map, false);
	if (status != EFI_SUCCESS)
		return status;

	uint64_t rounded_size = round_up(size, page_size);
	uint32_t pages = static_cast<uint32_t>(rounded_size / page_size);
	if (alignment < page_size)
		alignment = page_size;

	status = EFI_NOT_FOUND;
	uint32_t count = map->memory_map_size / map->descriptor_size;
	for (uint32_t i = 0; i < count; i++) {
		const EFI_MEMORY_DESCRIPTOR *d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(
			map->descriptors + i * map->descriptor_size);
		if (d->Type != EfiConventionalMemory || (d->Attribute & memory_hot_pluggable) ||
		    d->NumberOfPages < pages)
			continue;
		uint64_t start = d->PhysicalStart > lowest ? d->PhysicalStart : lowest;
		uint64_t candidate = round_up(start, alignment);
		if (candidate + rounded_size > d->PhysicalStart + d->NumberOfPages * page_size)
			continue;
		// Our addresses are 32 bits wide: memory at or above 4 GiB is not ours.
		if (candidate + rounded_size > four_gib)
			continue;
		EFI_PHYSICAL_ADDRESS placed = candidate;
		if (boot->AllocatePages(AllocateAddress, EfiLoaderData, pages, &placed) == EFI_SUCCESS) {
			*address = static_cast<uint32_t>(candidate);
			status = EFI_SUCCESS;
			break;
		}
	}
	boot->FreePool(map);
	return status;
}

EFI_STATUS reserve_kernel_region(uint32_t *image_addr, uint32_t *image_size, uint32_t *reserve_addr,
				 uint32_t *reserve_size)
{
	// The kept region runs from kernel_base + 0x3000 and must hold the
	// 0x5000 bytes up to image_addr and the whole unpacked kernel; the
	// request has one 2 MiB alignment step more, so that rounding
	// kernel_base either way keeps the region inside it.
	uint64_t kept = kept_region_size(read_unpacked_size());
	uint64_t request = kept + kernel_alignment;
	uint32_t alloc;
	EFI_STATUS status = request >= four_gib ? EFI_OUT_OF_RESOURCES
						: alloc_first_fit_region(static_cast<uint32_t>(request),
									 page_size, &alloc, 0);
	if (status != EFI_SUCCESS) {
		log_message(LOG_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
		return status;
	}

	uint32_t offset = alloc % kernel_alignment;
	uint32_t kernel_base;
	if (offset <= round_down_threshold) {
		kernel_base = alloc - offset;
	} else {
		kernel_base = alloc - offset + kernel_alignment;
		log_message(LOG_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
			    static_cast<unsigned long>(alloc), static_cast<unsigned long>(kernel_base));
	}
	uint32_t kept_start = kernel_base + round_down_threshold;
	uint32_t kept_end = kept_start + static_cast<uint32_t>(kept);
	uint32_t alloc_end = alloc + static_cast<uint32_t>(request);

	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	if (kept_start > alloc)
		boot->FreePages(alloc, (kept_start - alloc) / page_size);
	boot->FreePages(kept_end, (alloc_end - kept_end) / page_size);

	*image_addr = kernel_base + image_offset;
	*image_size = 0;
	*reserve_addr = kept_start;
	*reserve_size = static_cast<uint32_t>(kept);
	log_message(LOG_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n",
		    static_cast<unsigned long>(*image_addr), static_cast<unsigned long>(*reserve_addr));
	return EFI_SUCCESS;
}

EFI_STATUS relocate_image_copy(uint32_t *image, uint32_t image_size, uint32_t allocation_size,
			       uint32_t preferred, uint32_t alignment, uint32_t lowest)
{
	if (*image == 0 || image_size == 0 || image_size > allocation_size)
		return EFI_INVALID_PARAMETER;
	uint32_t copy = preferred;
	EFI_PHYSICAL_ADDRESS placed = preferred;
	EFI_STATUS status = system_table_pointer->BootServices->AllocatePages(
		AllocateAddress, EfiLoaderData, round_up(allocation_size, page_size) / page_size, &placed);
	if (status != EFI_SUCCESS) {
		status = alloc_first_fit_region(allocation_size, alignment, &copy, lowest);
		if (status != EFI_SUCCESS) {
			log_message(LOG_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
			return status;
		}
	}
	memcpy(reinterpret_cast<void *>(uintptr_t(copy)), reinterpret_cast<const void *>(uintptr_t(*image)),
	       image_size);
	*image = copy;
	return EFI_SUCCESS;
}
