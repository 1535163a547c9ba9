// The simulated firmware's TPM: GetEventLog serving a log in either format,
// HashLogExtendEvent checking its event record as the protocol defines it,
// reading every byte it is to hash (as a TPM's driver would, so that a wrong
// address or length shows) and keeping the measurement; both counted as
// calls. And builders of TCG event records.
#include "tcg2.h"

#include <cstring>

#include "state.h"

namespace simfw {

namespace {

// The device's constructor fills a protocol record with two entry points and publishes it in the
// handle database, so a call from the system comes back through that record to the device. Both
// entry points take one path: begin_call journals the call, an injected status ends it at once,
// the device's own fields settle the answer, and finish_call closes the journal record. serve_log
// prepares what GetEventLog hands out, while HashLogExtendEvent adds to measurements. The builders
// touch no device; they return byte vectors that a test can give to serve_log.
const EFI_GUID tcg2_guid = EFI_TCG2_PROTOCOL_GUID;

constexpr uint32_t highest_pcr = 23;

uint64_t address_of(const void *pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// Little-endian whatever the host's byte order: 0x0000000b goes out as 0b 00 00 00.
void put32(std::vector<uint8_t> &out, uint32_t value)
{
	for (int i = 0; i < 4; i++)
		out.push_back(uint8_t(value >> (8 * i)));
}

void put16(std::vector<uint8_t> &out, uint16_t value)
{
	out.push_back(uint8_t(value));
	out.push_back(uint8_t(value >> 8));
}

// The cast holds only while protocol is the record's first member, so that both have one address;
// the constructor asserts this.
tcg2_device &device_of(EFI_TCG2_PROTOCOL *protocol)
{
	return *reinterpret_cast<tcg2_device::protocol_record *>(protocol)->owner;
}

EFI_STATUS EFIAPI sim_get_event_log(EFI_TCG2_PROTOCOL *self, EFI_TCG2_EVENT_LOG_FORMAT format,
				    EFI_PHYSICAL_ADDRESS *location, EFI_PHYSICAL_ADDRESS *last_entry,
				    BOOLEAN *truncated)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::GetEventLog,
				     {address_of(self), format, address_of(location), address_of(last_entry)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	tcg2_device &d = device_of(self);
	// Noted before the format is checked, so refused formats appear here too, but calls ended by
	// an injected status do not.
	d.formats_asked.push_back(format);
	if (format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 && format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	const event_log_answer &answer = d.answers[format];
	// The caller's variables are written on success alone. A format that was not served keeps its
	// default answer, EFI_INVALID_PARAMETER.
	if (answer.status == EFI_SUCCESS) {
		*location = answer.location;
		*last_entry = answer.last_entry;
		*truncated = answer.truncated;
	}
	return finish_call(s, call.record, answer.status);
}

EFI_STATUS EFIAPI sim_hash_log_extend_event(EFI_TCG2_PROTOCOL *self, UINT64 flags, EFI_PHYSICAL_ADDRESS address,
					    UINT64 length, EFI_TCG2_EVENT *event)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::HashLogExtendEvent, {address_of(self), flags, address, length});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	tcg2_device &d = device_of(self);
	if (event == nullptr || (address == 0 && length != 0))
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	uint32_t size;
	EFI_TCG2_EVENT_HEADER header;
	// The header follows the 4-byte size directly, and copying both out puts no alignment demand
	// on the caller's event.
	std::memcpy(&size, event, sizeof(size));
	std::memcpy(&header, reinterpret_cast<const uint8_t *>(event) + sizeof(size), sizeof(header));
	// The size counts itself, the header and the event data, so an event without data has exactly
	// 4 plus the header's size.
	if (size < sizeof(uint32_t) + header.HeaderSize || header.HeaderSize != sizeof(EFI_TCG2_EVENT_HEADER) ||
	    header.PCRIndex > highest_pcr)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	const uint8_t *data = reinterpret_cast<const uint8_t *>(uintptr_t(address));
	const uint8_t *record = reinterpret_cast<const uint8_t *>(event);
	// Both the hashed bytes and the whole event are copied, so a test can inspect them after the
	// caller has freed or reused its buffers. A length of 0 keeps an empty vector.
	d.measurements.push_back({header.PCRIndex, header.EventType, flags, address, length,
				  std::vector<uint8_t>(data, data + length),
				  std::vector<uint8_t>(record, record + size)});
	return finish_call(s, call.record, d.extend_result);
}

} // namespace

tcg2_device::tcg2_device(firmware &fw) : interface{}, fw(fw)
{
	static_assert(offsetof(protocol_record, protocol) == 0);
	interface.protocol.GetEventLog = sim_get_event_log;
	interface.protocol.HashLogExtendEvent = sim_hash_log_extend_event;
	interface.owner = this;
	handle = fw.add_handle();
	// The database gets the address of the member itself, so the device must stay alive and in
	// place while the system can call it.
	fw.install_protocol(handle, tcg2_guid, &interface.protocol);
}

// format indexes answers directly and must be 1 or 2. A log at 0x100000 with a last entry offset
// of 32 answers 0x100020 as its last entry.
uint32_t tcg2_device::serve_log(uint32_t format, const std::vector<uint8_t> &bytes,
				std::optional<uint32_t> last_entry_offset)
{
	auto *log = static_cast<uint8_t *>(fw.allocate_pool(EfiBootServicesData, bytes.size()));
	if (!bytes.empty())
		std::memcpy(log, bytes.data(), bytes.size());
	// The narrowing loses nothing because the arena lies below 4 GiB.
	uint32_t location = uint32_t(reinterpret_cast<uintptr_t>(log));
	answers[format] = {EFI_SUCCESS, location, last_entry_offset ? location + *last_entry_offset : 0, 0};
	return location;
}

// 32 bytes precede the data: 4 for the PCR, 4 for the type, 20 of digest and 4 for the data's
// size.
std::vector<uint8_t> tcg_pcr_event(uint32_t pcr, uint32_t type, uint8_t digest_byte, const std::vector<uint8_t> &data)
{
	std::vector<uint8_t> out;
	put32(out, pcr);
	put32(out, type);
	out.insert(out.end(), 20, digest_byte);
	put32(out, uint32_t(data.size()));
	out.insert(out.end(), data.begin(), data.end());
	return out;
}

std::vector<uint8_t> opening_event(const std::vector<std::pair<uint16_t, uint16_t>> &algorithms, uint8_t vendor_size)
{
	std::vector<uint8_t> data;
	// The 15 characters and their terminating zero fill the array exactly, and all 16 bytes go
	// into the event.
	const char signature[16] = "Spec ID Event03";
	data.insert(data.end(), signature, signature + 16);
	put32(data, 0);			     // platform class
	data.insert(data.end(), {0, 2, 0, 2}); // version 2.0, errata 0, UINTN of 2 words
	put32(data, uint32_t(algorithms.size()));
	for (const auto &[id, size] : algorithms) {
		put16(data, id);
		put16(data, size);
	}
	data.push_back(vendor_size);
	data.insert(data.end(), vendor_size, 0x76);
	// The opening record has the SHA-1 layout, so a reader can parse it before it knows the log's
	// algorithms. Two algorithms and no vendor data make 37 bytes of data and a record of 69.
	return tcg_pcr_event(0, 3, 0, data);
}

std::vector<uint8_t> tcg_pcr_event2(uint32_t pcr, uint32_t type, const std::vector<std::pair<uint16_t, uint16_t>> &digests,
				    const std::vector<uint8_t> &data)
{
	std::vector<uint8_t> out;
	put32(out, pcr);
	put32(out, type);
	put32(out, uint32_t(digests.size()));
	for (const auto &[id, size] : digests) {
		put16(out, id);
		// Each digest repeats the low byte of its id, which tells the digests apart: (0x000b, 32)
		// gives 32 bytes of 0x0b.
		out.insert(out.end(), size, uint8_t(id));
	}
	put32(out, uint32_t(data.size()));
	out.insert(out.end(), data.begin(), data.end());
	return out;
}

// The count is written as given and not compared with events, so a table can claim more or fewer
// events than it holds.
std::vector<uint8_t> final_events_table(uint64_t number_of_events, const std::vector<std::vector<uint8_t>> &events)
{
	std::vector<uint8_t> out;
	put32(out, 1);
	put32(out, 0);
	put32(out, uint32_t(number_of_events));
	put32(out, uint32_t(number_of_events >> 32));
	for (const auto &event : events)
		out.insert(out.end(), event.begin(), event.end());
	return out;
}

EFI_HANDLE firmware::add_tcg2()
{
	state->tpm = std::make_unique<tcg2_device>(*this);
	return state->tpm->handle;
}

const std::vector<measurement> &firmware::measurements() const
{
	// Gives the reference something lasting to refer to when no TPM was added.
	static const std::vector<measurement> none;
	return state->tpm ? state->tpm->measurements : none;
}

} // namespace simfw
