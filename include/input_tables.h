/*
 * Configuration tables that carry firmware inputs to the kernel: the copy of
 * the TPM event log and the entropy seed. Both layouts are interfaces with
 * the kernel.
 */
#ifndef ORVIK_INPUT_TABLES_H
#define ORVIK_INPUT_TABLES_H

#include <stddef.h>
#include <stdint.h>

#include "efi.h"

// {b7799cb0-eca2-4943-9667-1fae07b747fa}
constexpr EFI_GUID MEASUREMENT_LOG_TABLE_GUID = {
	0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

// {1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b}, also the vendor GUID of the
// "RandomSeed" variable.
constexpr EFI_GUID ENTROPY_SEED_TABLE_GUID = {
	0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

// The copy of the TPM event log: log_size + 12 bytes of EfiACPIReclaimMemory
// pool, zeroed before it is filled (so three zero bytes follow the log).
struct [[gnu::packed]] measurement_log_table {
	uint32_t log_size;	    // bytes of log_bytes
	uint32_t final_events_size; // bytes of the final-events table's events at the copy
	uint8_t log_format;	    // 1 TCG 1.2, 2 crypto-agile
	uint8_t log_bytes[];
};
static_assert(offsetof(measurement_log_table, log_bytes) == 9);

// The entropy seed: count bytes after the count word, in EfiACPIReclaimMemory
// pool that may be longer than 4 + count.
struct entropy_seed_table {
	uint32_t count;
	uint8_t seed[];
};

// A previous seed table is taken only up to this many bytes.
constexpr uint32_t previous_seed_limit = 512;

// Copies the firmware's TPM event log into a measurement_log_table published
// under MEASUREMENT_LOG_TABLE_GUID. Silent without a TCG2 protocol or a
// log; a failed allocation is logged; the boot goes on either way.
void install_measurement_log_table();

// Publishes an entropy_seed_table of 32 RNG bytes, the "RandomSeed"
// variable's bytes (the variable is then deleted) and an earlier table's
// seed of at most 512 bytes, in that order, whichever delivered. 0 when a
// table was installed, else the failing call's status after its warnings.
EFI_STATUS install_entropy_seed_table();

// size bytes from the firmware's RNG with its default algorithm: the status
// of LocateProtocol when it fails, else GetRNG's.
EFI_STATUS read_random_bytes(uint32_t size, uint8_t *buffer);

// The walks over a crypto-agile log, bounded: no byte at or above limit (an
// address one past the last readable byte; 1 << 32 for the whole 32-bit
// space) is read, and no sum wraps. Exposed for the tests and the fuzzer.
//
// The first event of the log is the opening event; it must lie within
// [log, first_limit), and its algorithm table within its own event data.
// tcg2_event_size applies the event-size rule to the event at event: its
// whole length, or 0 when the first event is no valid opening event, the
// event's digest count differs from the algorithm count, an algorithm is
// unknown, the event's type and size are both 0, or the event would reach
// limit.
uint32_t tcg2_event_size(uint32_t event, uint32_t log, uint64_t first_limit, uint64_t limit);

// The number of log bytes to copy for a log at location whose last event
// starts at last_entry (0: an empty log), in the given format (1 or 2).
uint32_t tcg2_log_size(uint32_t location, uint32_t last_entry, uint32_t format, uint64_t limit);

// The bytes of the events of a final-events table (the rule applied to
// NumberOfEvents events, read as a signed 32-bit count, stopping at the
// first that gives 0), against the log's opening event.
uint32_t tcg2_final_events_size(uint32_t table, uint32_t log, uint64_t first_limit, uint64_t limit);

// The limit of the opening event of a log: its last entry when that lies
// beyond the first event, else the end of the 32-bit space.
uint64_t tcg2_first_event_limit(uint32_t location, uint32_t last_entry);

#endif
