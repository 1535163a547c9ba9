/*
 * Whole pages of EfiLoaderData from the firmware, at or below a highest
 * address, and their release by byte size.
 */
#ifndef ORVIK_FIRMWARE_MEMORY_H
#define ORVIK_FIRMWARE_MEMORY_H

#include <stdint.h>

#include "efi.h"

// Allocates the whole pages that hold size bytes, ending at or below the
// last 4 KiB boundary not above highest + 1 (all ones: below 4 GiB). On
// success *address receives the start; on failure it is untouched.
// Returns AllocatePages' status.
EFI_STATUS allocate_pages_below(uint32_t size, uint32_t *address, uint32_t highest);

// Frees the whole pages that hold size bytes at address; a size of 0 calls
// nothing and gives EFI_SUCCESS. Returns FreePages' status.
EFI_STATUS release_pages(uint32_t size, uint32_t address);

#endif
