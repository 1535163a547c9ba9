/*
 * The firmware-input tables of the UEFI road: the copy of the TPM event log
 * and the entropy seed, found by their GUIDs among the configuration tables.
 */
#pragma once

#include <stdint.h>

#include "report.h"
#include "uefi.h"

namespace tk {

// Each table once when expected (none when its absence is expected), in
// allocated memory, its content as expected; the log's bytes written to a
// host file when asked.
void check_input_tables(const uefi_handoff &handoff, report &r);

// Writes size bytes at address to the host file name (name_length bytes)
// through semihosting; returns whether every byte was written.
bool semihost_write_file(const char *name, uint32_t name_length, uint32_t address, uint32_t size);

}  // namespace tk
