// Whole pages of EfiLoaderData at or below a highest address, and their
// release by byte size.
#include "firmware_memory.h"

#include "system_table.h"

namespace {
constexpr uint32_t page_shift = 12;
constexpr uint32_t page_mask = EFI_PAGE_SIZE - 1;

// The whole pages that hold size bytes. Written so that it cannot wrap:
// sizes in the last page below 4 GiB still count 2^20 pages.
uint32_t pages_for(uint32_t size)
{
	return (size >> page_shift) + ((size & page_mask) != 0 ? 1 : 0);
}
} // namespace

EFI_STATUS allocate_pages_below(uint32_t size, uint32_t *address, uint32_t highest)
{
	// highest + 1 rounded down to a page, minus one; all ones stays all ones.
	uint32_t ceiling = ((highest + 1) & ~page_mask) - 1;
	EFI_PHYSICAL_ADDRESS memory = ceiling;
	EFI_STATUS status = system_table_pointer->BootServices->AllocatePages(
		AllocateMaxAddress, EfiLoaderData, pages_for(size), &memory);
	if (status == EFI_SUCCESS)
		*address = static_cast<uint32_t>(memory);
	return status;
}

EFI_STATUS release_pages(uint32_t size, uint32_t address)
{
	if (size == 0)
		return EFI_SUCCESS;
	return system_table_pointer->BootServices->FreePages(address, pages_for(size));
}
