// The simulated firmware's TPM: an EFI_TCG2_PROTOCOL on a handle of its own,
// serving an event log in either format through GetEventLog and recording
// HashLogExtendEvent, and builders of the TCG event records it serves.
#ifndef ORVIK_SIMFW_TCG2_H
#define ORVIK_SIMFW_TCG2_H

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "simfw.h"

namespace simfw {

// What GetEventLog answers for one format.
struct event_log_answer {
	EFI_STATUS status = EFI_INVALID_PARAMETER; // a format not served
	uint64_t location = 0;
	uint64_t last_entry = 0;
	BOOLEAN truncated = 0;
};

class tcg2_device {
public:
	// Adds a handle holding the protocol; LocateProtocol then finds it.
	explicit tcg2_device(firmware &fw);
	tcg2_device(const tcg2_device &) = delete;
	tcg2_device &operator=(const tcg2_device &) = delete;

	// Serves bytes as the log of format (1 or 2), copied into a pool of
	// exactly their size, with the last event at last_entry_offset (none:
	// an empty log, last entry 0). Returns the log's address.
	uint32_t serve_log(uint32_t format, const std::vector<uint8_t> &bytes,
			   std::optional<uint32_t> last_entry_offset);

	// The protocol the system is given, with the device it belongs to: the
	// system's pointer leads to the record, and the record to the device.
	struct protocol_record {
		EFI_TCG2_PROTOCOL protocol;
		tcg2_device *owner;
	};
	protocol_record interface;
	event_log_answer answers[3]; // by format; index 0 unused
	std::vector<uint32_t> formats_asked;
	EFI_STATUS extend_result = EFI_SUCCESS; // after a measurement was kept
	std::vector<measurement> measurements;
	firmware &fw;
	EFI_HANDLE handle;
};

// Digest sizes of the algorithms the builders know.
constexpr uint16_t tpm_alg_sha1 = 0x0004, tpm_alg_sha256 = 0x000b, tpm_alg_sha384 = 0x000c;

// A TCG_PCR_EVENT (the TCG 1.2 format) with a SHA-1 digest of one byte value.
std::vector<uint8_t> tcg_pcr_event(uint32_t pcr, uint32_t type, uint8_t digest_byte,
				   const std::vector<uint8_t> &data);
// The opening event of a crypto-agile log, which lists its algorithms as
// (id, digest size), then vendor_size bytes of vendor data.
std::vector<uint8_t> opening_event(const std::vector<std::pair<uint16_t, uint16_t>> &algorithms,
				   uint8_t vendor_size = 0);
// A TCG_PCR_EVENT2 with one digest of digest_size bytes per (id, size).
std::vector<uint8_t> tcg_pcr_event2(uint32_t pcr, uint32_t type,
				    const std::vector<std::pair<uint16_t, uint16_t>> &digests,
				    const std::vector<uint8_t> &data);
// An EFI_TCG2_FINAL_EVENTS_TABLE: version 1, number_of_events, the events.
std::vector<uint8_t> final_events_table(uint64_t number_of_events,
					const std::vector<std::vector<uint8_t>> &events);

} // namespace simfw

#endif
