/*
 * GUIDs in their UEFI form, and the configuration tables that carry one.
 */
#pragma once

#include <stdint.h>

#include "uefi.h"

namespace tk {

// A 32-bit and two 16-bit little-endian numbers, then eight bytes.
struct guid {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
};

// Whether the 16 bytes at address are g.
bool same_guid(uint32_t address, const guid &g);

// The configuration tables of one GUID: how many entries carry it, and the
// first one's VendorTable (0 when none does).
struct found_table {
    uint32_t count = 0;
    uint32_t address = 0;
};
found_table find_tables(const uefi_handoff &handoff, const guid &g);

}  // namespace tk
