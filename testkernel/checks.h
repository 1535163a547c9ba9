/*
 * The checks of the entry contract, one group per file. Each prints the
 * facts it looked at and a FAIL line for every broken expectation.
 */
#pragma once

#include "entry_state.h"
#include "params.h"
#include "report.h"

namespace tk {

// r0 = 0, r1 and r2 as expected (the UEFI road: r1 all ones, r2 a device
// tree), and the run address.
void check_registers(const entry_state &state, report &r);

// Mode and interrupt masks at entry, SCTLR's MMU and data-cache bits, and
// HSCTLR's in HYP mode.
void check_processor_state(const entry_state &state, report &r);

// The page directory below the kernel, entry by entry, when expected.
void check_page_directory(const entry_state &state, report &r);

// In HYP mode: HVBAR, and the HYP registers as the image's preparation
// leaves them, when expected.
void check_hyp_state(const entry_state &state, report &r);

// The checksum over the whole instance against the one stored at its end.
void check_integrity(const entry_state &state, report &r);

}  // namespace tk
