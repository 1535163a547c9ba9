// The copy of the firmware's TPM event log for the kernel, with the size of
// the final-events table's events at the time of the copy.
//
// The log, its opening event and the final-events table come from the
// firmware and are not trusted: every walk over them is bounded, so that no
// read leaves the log (from its location to the end of its last event, or
// the opening event's own extent for that event's algorithm table) or the
// 32-bit address space, and no sum wraps. An event that breaks a bound
// counts as one the event-size rule refuses. A well-formed log gives the
// same sizes as the unbounded walk.
#include "input_tables.h"

#include <string.h>

#include "config_table.h"
#include "console.h"
#include "protocol_interface.h"
#include "system_table.h"

namespace {

EFI_GUID tcg2_protocol_guid = EFI_TCG2_PROTOCOL_GUID;
EFI_GUID measurement_log_table_guid = MEASUREMENT_LOG_TABLE_GUID;

constexpr uint64_t address_space_end = uint64_t(1) << 32;
constexpr uint32_t table_header = 12; // the three fields and the three zero bytes

// TCG_PCR_EVENT: PCR index, event type, SHA-1 digest, event size, data.
constexpr uint32_t tcg_event_header = 32;
constexpr uint32_t tcg_event_size_at = 28;
// The opening event's data: signature, ..., algorithm count at 56 of the
// event, then id and digest size per algorithm from 60.
constexpr uint32_t opening_signature_at = 32;
constexpr uint32_t opening_algorithm_count_at = 56;
constexpr uint32_t opening_algorithms_at = 60;
constexpr uint32_t opening_fixed_data = opening_algorithms_at - tcg_event_header;
constexpr uint32_t ev_no_action = 3;
const char opening_signature[16] = "Spec ID Event03";
// TCG_PCR_EVENT2: PCR index, event type, digest count, then the digests.
constexpr uint32_t tcg2_digests_at = 12;
// EFI_TCG2_FINAL_EVENTS_TABLE: Version, NumberOfEvents, then the events.
constexpr uint32_t final_events_count_at = 8;
constexpr uint32_t final_events_at = 16;

const uint8_t *at(uintptr_t address) { return reinterpret_cast<const uint8_t *>(address); }

// Little-endian reads one byte at a time: events lie at any alignment.
uint32_t read16(uintptr_t address) { return at(address)[0] | uint32_t(at(address)[1]) << 8; }
uint32_t read32(uintptr_t address) { return read16(address) | read16(address + 2) << 16; }

// The algorithm count of a valid opening event at log, lying below limit with
// its algorithm table inside its own data; 0 when it is not one.
uint32_t opening_algorithms(uint64_t log, uint64_t limit)
{
	if (log + tcg_event_header > limit)
		return 0;
	uint64_t data_size = read32(log + tcg_event_size_at);
	if (data_size < opening_fixed_data || log + tcg_event_header + data_size > limit)
		return 0;
	if (read32(log) != 0 || read32(log + 4) != ev_no_action)
		return 0;
	for (uint32_t i = 0; i < 20; i++)
		if (at(log + 8)[i] != 0)
			return 0;
	if (memcmp(at(log + opening_signature_at), opening_signature, sizeof(opening_signature)) != 0)
		return 0;
	uint32_t algorithms = read32(log + opening_algorithm_count_at);
	if (uint64_t(algorithms) * 4 > data_size - opening_fixed_data)
		return 0;
	return algorithms;
}

} // namespace

uint64_t tcg2_first_event_limit(uint32_t location, uint32_t last_entry)
{
	return last_entry > location ? last_entry : address_space_end;
}

uint32_t tcg2_event_size(uint32_t event, uint32_t log, uint64_t first_limit, uint64_t limit)
{
	uint32_t algorithms = opening_algorithms(log, first_limit);
	if (algorithms == 0)
		return 0;
	uint64_t position = uint64_t(event) + tcg2_digests_at;
	if (position > limit || read32(uint64_t(event) + 8) != algorithms)
		return 0;
	for (uint32_t digest = 0; digest < algorithms; digest++) {
		if (position + 2 > limit)
			return 0;
		uint32_t id = read16(position);
		uint32_t entry = 0;
		while (entry < algorithms && read16(uint64_t(log) + opening_algorithms_at + 4 * entry) != id)
			entry++;
		if (entry == algorithms)
			return 0;
		position += 2 + read16(uint64_t(log) + opening_algorithms_at + 4 * entry + 2);
	}
	if (position + 4 > limit)
		return 0;
	uint32_t data_size = read32(position);
	if (read32(uint64_t(event) + 4) == 0 && data_size == 0)
		return 0;
	uint64_t end = position + 4 + data_size;
	if (end > limit)
		return 0;
	return uint32_t(end - event);
}

uint32_t tcg2_log_size(uint32_t location, uint32_t last_entry, uint32_t format, uint64_t limit)
{
	// A last entry before the location would wrap the size: nothing is copied.
	if (last_entry == 0 || last_entry < location)
		return 0;
	uint32_t before_last = last_entry - location;
	uint32_t last_size = 0;
	if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2) {
		if (uint64_t(last_entry) + tcg_event_header <= limit) {
			uint64_t size = tcg_event_header + uint64_t(read32(uint64_t(last_entry) + tcg_event_size_at));
			if (last_entry + size <= limit)
				last_size = uint32_t(size);
		}
	} else {
		uint64_t first_limit = tcg2_first_event_limit(location, last_entry);
		last_size = tcg2_event_size(last_entry, location, first_limit < limit ? first_limit : limit, limit);
	}
	// A last event that breaks a bound is left out: the copy ends where it begins.
	return before_last + last_size;
}

uint32_t tcg2_final_events_size(uint32_t table, uint32_t log, uint64_t first_limit, uint64_t limit)
{
	if (uint64_t(table) + final_events_at > limit)
		return 0;
	int32_t count = int32_t(read32(uint64_t(table) + final_events_count_at));
	uint32_t sum = 0;
	// An event that gives 0 would be looked at again on every later pass and
	// add 0 each time, so the walk stops there.
	for (int32_t i = 0; i < count; i++) {
		uint64_t event = uint64_t(table) + final_events_at + sum;
		if (event >= limit)
			break;
		uint32_t size = tcg2_event_size(uint32_t(event), log, first_limit, limit);
		if (size == 0 || sum + size < sum)
			break;
		sum += size;
	}
	return sum;
}

void install_measurement_log_table()
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	EFI_TCG2_PROTOCOL *tcg2 = nullptr;
	if (interface_status(boot->LocateProtocol(&tcg2_protocol_guid, nullptr, reinterpret_cast<void **>(&tcg2)),
			     tcg2, EFI_NOT_FOUND) != EFI_SUCCESS)
		return;

	// The crypto-agile log when it is served, else the TCG 1.2 one. Of the
	// 64-bit addresses the low 32 bits are used, also to tell a location of
	// 0; the truncated flag is not looked at.
	EFI_PHYSICAL_ADDRESS location, last_entry;
	BOOLEAN truncated = 0;
	uint8_t format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
	for (;;) {
		location = last_entry = 0;
		EFI_STATUS status = tcg2->GetEventLog(tcg2, format, &location, &last_entry, &truncated);
		if (status == EFI_SUCCESS && uint32_t(location) != 0)
			break;
		if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2)
			return;
		format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
	}
	uint32_t log = uint32_t(location), last = uint32_t(last_entry);

	uint32_t log_size = tcg2_log_size(log, last, format, address_space_end);
	measurement_log_table *table = nullptr;
	// A size whose table would not fit in 32 bits counts as a failed allocation.
	if (log_size > UINT32_MAX - table_header ||
	    boot->AllocatePool(EfiACPIReclaimMemory, log_size + table_header, reinterpret_cast<void **>(&table)) !=
		    EFI_SUCCESS) {
		log_message(LOG_ERROR "ERROR: Unable to allocate memory for event log\n");
		return;
	}

	uint32_t final_events_size = 0;
	if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
		// A table whose NumberOfEvents is 0 gives 0, as one whose low 32
		// bits are 0 or negative does.
		void *final_events = find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID);
		if (final_events != nullptr)
			final_events_size = tcg2_final_events_size(uint32_t(reinterpret_cast<uintptr_t>(final_events)), log,
								   tcg2_first_event_limit(log, last), address_space_end);
	}

	memset(table, 0, log_size + table_header);
	table->log_size = log_size;
	table->final_events_size = final_events_size;
	table->log_format = format;
	memcpy(table->log_bytes, at(log), log_size);
	if (boot->InstallConfigurationTable(&measurement_log_table_guid, table) != EFI_SUCCESS)
		boot->FreePool(table);
}
