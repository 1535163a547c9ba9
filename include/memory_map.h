/*
 * The firmware's memory map in a record that can be published to the kernel
 * as a configuration table: its layout is an interface with the kernel.
 */
#ifndef ORVIK_MEMORY_MAP_H
#define ORVIK_MEMORY_MAP_H

#include <stddef.h>
#include <stdint.h>

#include "efi.h"

// {800f683f-d08b-423a-a293-965c3c6fe2b4}
constexpr EFI_GUID MEMORY_MAP_RECORD_GUID = {
	0x800f683f, 0xd08b, 0x423a, {0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};

struct memory_map_record {
	uint32_t memory_map_size;    // bytes of descriptors; set to capacity before each fill
	uint32_t descriptor_size;    // as GetMemoryMap reports it
	uint32_t descriptor_version; // as GetMemoryMap reports it
	uint32_t map_key;	     // for ExitBootServices
	uint32_t capacity;	     // bytes available in descriptors
	uint8_t unwritten[4];	     // never written
	uint8_t descriptors[];	     // EFI_MEMORY_DESCRIPTORs, descriptor_size apart
};
static_assert(offsetof(memory_map_record, descriptors) == 24);

// Fetches the memory map into a new pool record with room for 32
// descriptors more than the first probe reported. With install set the
// record is EfiACPIReclaimMemory and is published under
// MEMORY_MAP_RECORD_GUID before it is filled; otherwise it is EfiLoaderData
// and the caller frees it with FreePool. *record is written only on success.
// EFI_LOAD_ERROR when the probe does not report EFI_BUFFER_TOO_SMALL; else
// the failing service's status, with everything undone, except that a
// record whose table cannot be withdrawn stays allocated and published.
EFI_STATUS fetch_memory_map(memory_map_record **record, bool install);

#endif
