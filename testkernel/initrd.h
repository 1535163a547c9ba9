/*
 * The initial RAM disk as the UEFI road publishes it: the initrd_location
 * table (start address and byte count, 8 bytes) under its GUID in the
 * configuration table, and the RAM disk's bytes.
 */
#pragma once

#include <stdint.h>

#include "report.h"
#include "uefi.h"

namespace tk {

// FNV-1a over size bytes at address: offset basis 0x811c9dc5, prime
// 0x01000193 (mkkernel.py computes the same).
uint32_t initrd_checksum(uint32_t address, uint32_t size);

// When a RAM disk is expected: exactly one table, record and RAM disk in
// allocated memory, its size and checksum those expected. When none is
// expected: no table.
void check_initrd(const uefi_handoff &handoff, report &r);

}  // namespace tk
