// The simulated firmware's TPM: GetEventLog serving a log in either format,
// HashLogExtendEvent recorded, and builders of TCG event records.
#include "tcg2.h"

#include <cstring>

namespace simfw {

namespace {

const EFI_GUID tcg2_guid = EFI_TCG2_PROTOCOL_GUID;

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

tcg2_device &device_of(EFI_TCG2_PROTOCOL *protocol) { return *reinterpret_cast<tcg2_device *>(protocol); }

EFI_STATUS EFIAPI sim_get_event_log(EFI_TCG2_PROTOCOL *self, EFI_TCG2_EVENT_LOG_FORMAT format,
				    EFI_PHYSICAL_ADDRESS *location, EFI_PHYSICAL_ADDRESS *last_entry,
				    BOOLEAN *truncated)
{
	tcg2_device &d = device_of(self);
	d.formats_asked.push_back(format);
	if (format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 && format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2)
		return EFI_INVALID_PARAMETER;
	const event_log_answer &answer = d.answers[format];
	if (answer.status == EFI_SUCCESS) {
		*location = answer.location;
		*last_entry = answer.last_entry;
		*truncated = answer.truncated;
	}
	return answer.status;
}

EFI_STATUS EFIAPI sim_hash_log_extend_event(EFI_TCG2_PROTOCOL *self, UINT64 flags, EFI_PHYSICAL_ADDRESS address,
					    UINT64 length, EFI_TCG2_EVENT *event)
{
	tcg2_device &d = device_of(self);
	uint32_t size;
	std::memcpy(&size, event, 4);
	const uint8_t *bytes = reinterpret_cast<const uint8_t *>(event);
	d.extends.push_back({flags, address, length, std::vector<uint8_t>(bytes, bytes + size)});
	return d.extend_result;
}

} // namespace

tcg2_device::tcg2_device(firmware &fw) : protocol{}, fw(fw)
{
	static_assert(offsetof(tcg2_device, protocol) == 0);
	protocol.GetEventLog = sim_get_event_log;
	protocol.HashLogExtendEvent = sim_hash_log_extend_event;
	fw.install_protocol(fw.add_handle(), tcg2_guid, &protocol);
}

uint32_t tcg2_device::serve_log(uint32_t format, const std::vector<uint8_t> &bytes,
				std::optional<uint32_t> last_entry_offset)
{
	auto *log = static_cast<uint8_t *>(fw.allocate_pool(EfiBootServicesData, bytes.size()));
	if (!bytes.empty())
		std::memcpy(log, bytes.data(), bytes.size());
	uint32_t location = uint32_t(reinterpret_cast<uintptr_t>(log));
	answers[format] = {EFI_SUCCESS, location, last_entry_offset ? location + *last_entry_offset : 0, 0};
	return location;
}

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

std::vector<uint8_t> spec_id_event(const std::vector<std::pair<uint16_t, uint16_t>> &algorithms, uint8_t vendor_size)
{
	std::vector<uint8_t> data;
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
		out.insert(out.end(), size, uint8_t(id));
	}
	put32(out, uint32_t(data.size()));
	out.insert(out.end(), data.begin(), data.end());
	return out;
}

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

} // namespace simfw
