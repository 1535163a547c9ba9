/*
 * Measurement of a buffer into the TPM as a tagged event, through the
 * firmware's TCG2 protocol.
 */
#ifndef ORVIK_STUB_TPM_MEASURE_H
#define ORVIK_STUB_TPM_MEASURE_H

#include <stdint.h>

#include "efi.h"

// One entry of tagged_event_table: 64 bytes, no pointers.
struct tagged_event_entry {
	uint32_t pcr;		   // PCR to extend
	uint32_t tag;		   // taggedEventID of the event
	uint32_t description_size; // bytes of description in the event, NUL included
	char description[52];	   // ASCII, NUL, zeros to the entry's end
};
static_assert(sizeof(tagged_event_entry) == 64);

// Entry 0: an initial RAM disk from the vendor media path; entry 1: the raw
// load options. Both into PCR 9.
extern const tagged_event_entry tagged_event_table[2];
constexpr int initrd_event = 0;
constexpr int load_options_event = 1;

// Measures length bytes at address into the entry's PCR and logs the tagged
// event. EFI_UNSUPPORTED, silently, without a TCG2 protocol; otherwise
// EFI_SUCCESS or the failing call's status, after a warning. event_index is
// 0 or 1 and is not checked.
EFI_STATUS tpm_measure_buffer(uint32_t address, uint32_t length, int event_index);

#endif
