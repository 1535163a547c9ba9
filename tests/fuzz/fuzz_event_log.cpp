// The event-size rule and the walks over TPM event logs and final-events
// tables. The first byte chooses the mode.
//
// Raw (even first byte): the bytes are a log, a final-events table and the
// last entry's offset, each placed in a pool of the simulated firmware of
// exactly its size (AddressSanitizer watches the bytes after it). The walks
// are given the pools' ends as limits and must read nothing beyond them;
// their results must lie within them.
//
// Built (odd first byte): the bytes describe a well-formed crypto-agile log
// (an opening event of one to four algorithms, ids possibly repeated, and
// events) and a final-events table; the copy must hold exactly the log, and
// final_events_size exactly the table's events.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input_tables.h"
#include "simfw.h"
#include "tcg2.h"

namespace {

using bytes = std::vector<uint8_t>;
using algorithms = std::vector<std::pair<uint16_t, uint16_t>>;

// A firmware per input: a small arena keeps its making cheap.
const simfw::firmware_options small_firmware = {0x40000000, 4ull << 20, 48};

// Reads the input front to back; past its end every read gives 0.
struct reader {
	const uint8_t *data;
	size_t size;
	size_t at = 0;
	uint8_t byte() { return at < size ? data[at++] : 0; }
	uint16_t word() { return uint16_t(byte() | byte() << 8); }
	bytes take(size_t count)
	{
		count = std::min(count, size - at);
		bytes out(data + at, data + at + count);
		at += count;
		return out;
	}
};

uint32_t place(simfw::firmware &fw, const bytes &content)
{
	void *pool = fw.allocate_pool(EfiBootServicesData, content.size());
	if (!content.empty())
		std::memcpy(pool, content.data(), content.size());
	return uint32_t(reinterpret_cast<uintptr_t>(pool));
}

void check(bool condition)
{
	if (!condition)
		std::abort();
}

void raw(reader &in)
{
	simfw::firmware fw(small_firmware);
	uint32_t format = in.byte() & 1 ? 1 : 2;
	uint16_t log_size = in.word() % 4096;
	uint16_t last_offset = in.word();
	bytes log = in.take(log_size);
	bytes table = in.take(in.size - in.at);
	uint32_t at = place(fw, log);
	uint32_t t = place(fw, table);
	uint64_t log_end = uint64_t(at) + log.size();
	uint64_t table_end = uint64_t(t) + table.size();
	// Offsets past the log point at its end, where nothing may be read.
	uint32_t last = at + std::min<uint32_t>(last_offset, uint32_t(log.size()));
	uint64_t first_limit = std::min(tcg2_first_event_limit(at, last), log_end);

	uint32_t size = tcg2_log_size(at, last, format, log_end);
	check(size <= log.size());
	if (format == 2) {
		uint32_t event = tcg2_event_size(last, at, first_limit, log_end);
		check(uint64_t(last) + event <= log_end);
		check(size == last - at + event);
		check(tcg2_final_events_size(t, at, first_limit, table_end) + 16 <= std::max<size_t>(table.size(), 16));
	}
}

void built(reader &in)
{
	simfw::firmware fw(small_firmware);
	algorithms opening;
	const uint16_t ids[] = {simfw::tpm_alg_sha1, simfw::tpm_alg_sha256, simfw::tpm_alg_sha384, 0x0012};
	size_t count = in.byte() % 4 + 1;
	for (size_t i = 0; i < count; i++)
		opening.push_back({ids[in.byte() % 4], uint16_t(in.byte() % 80)});
	// Each digest has the size of the first entry with its id.
	auto digests = [&](uint8_t choice) {
		algorithms out;
		for (size_t i = 0; i < opening.size(); i++) {
			uint16_t id = opening[(choice + i) % opening.size()].first;
			for (const auto &entry : opening)
				if (entry.first == id) {
					out.push_back(entry);
					break;
				}
		}
		return out;
	};
	auto event = [&] {
		uint32_t type = in.byte();
		uint32_t data_size = in.byte();
		if (type == 0 && data_size == 0)
			data_size = 1; // the rule refuses such an event
		return simfw::tcg_pcr_event2(in.byte() % 24, type, digests(in.byte()), bytes(data_size, 0x3c));
	};

	bytes log = simfw::opening_event(opening, in.byte());
	size_t events = in.byte() % 8;
	size_t last_offset = 0;
	for (size_t i = 0; i < events; i++) {
		last_offset = log.size();
		bytes e = event();
		log.insert(log.end(), e.begin(), e.end());
	}
	std::vector<bytes> finals;
	size_t final_bytes = 0;
	size_t final_count = in.byte() % 6;
	for (size_t i = 0; i < final_count; i++) {
		finals.push_back(event());
		final_bytes += finals.back().size();
	}

	simfw::tcg2_device tpm(fw);
	uint32_t at = tpm.serve_log(2, log, events ? std::optional<uint32_t>(uint32_t(last_offset)) : std::nullopt);
	fw.install_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID,
				reinterpret_cast<void *>(uintptr_t(place(fw, simfw::final_events_table(final_count, finals)))));
	install_measurement_log_table();
	auto *copy = static_cast<const measurement_log_table *>(fw.config_table(MEASUREMENT_LOG_TABLE_GUID));
	check(copy != nullptr);
	uint32_t expected = events ? uint32_t(log.size()) : 0;
	check(copy->log_size == expected);
	check(copy->log_format == 2);
	check(copy->final_events_size == final_bytes);
	check(std::memcmp(copy->log_bytes, reinterpret_cast<const void *>(uintptr_t(at)), expected) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	reader in = {data, size, 1};
	if (data[0] & 1)
		built(in);
	else
		raw(in);
	return 0;
}
