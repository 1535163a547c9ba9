/*
 * The start of RAM on the boot-loader road, refined from the device tree.
 */
#ifndef ORVIK_BOOT_RAM_START_H
#define ORVIK_BOOT_RAM_START_H

#include <stdint.h>

extern "C" {

// Returns estimate (the running address rounded down to 128 MiB) when it lies
// in a memory region or when the tree says nothing usable; otherwise the
// lowest suitable memory base rounded up to 2 MiB. Only reads the tree.
uint32_t dt_fixup_ram_start(uint32_t estimate, const void *tree);

} // extern "C"

#endif
