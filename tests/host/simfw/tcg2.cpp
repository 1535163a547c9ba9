// The simulated TPM behind EFI_TCG2_PROTOCOL. HashLogExtendEvent checks the
// event record as the protocol defines it, reads every byte it is to hash
// (as a TPM's driver would, so that a wrong address or length shows) and
// keeps the measurement.
#include "state.h"

#include <cstring>

namespace simfw {

namespace {

const EFI_GUID tcg2_guid = EFI_TCG2_PROTOCOL_GUID;

constexpr uint32_t highest_pcr = 23;

uint64_t address(const void *pointer) { return reinterpret_cast<uintptr_t>(pointer); }

EFI_STATUS EFIAPI sim_hash_log_extend_event(EFI_TCG2_PROTOCOL *self, UINT64 flags, EFI_PHYSICAL_ADDRESS data,
					    UINT64 length, EFI_TCG2_EVENT *event)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::HashLogExtendEvent, {address(self), flags, data, length});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	if (self != &s.tcg2 || event == nullptr || (data == 0 && length != 0))
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	uint32_t size;
	EFI_TCG2_EVENT_HEADER header;
	std::memcpy(&size, event, sizeof(size));
	std::memcpy(&header, reinterpret_cast<const uint8_t *>(event) + sizeof(size), sizeof(header));
	if (size < sizeof(uint32_t) + header.HeaderSize || header.HeaderSize != sizeof(EFI_TCG2_EVENT_HEADER) ||
	    header.PCRIndex > highest_pcr)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	const uint8_t *bytes = reinterpret_cast<const uint8_t *>(uintptr_t(data));
	const uint8_t *record = reinterpret_cast<const uint8_t *>(event);
	s.measurements.push_back({header.PCRIndex, header.EventType, flags,
				  std::vector<uint8_t>(bytes, bytes + length), std::vector<uint8_t>(record, record + size)});
	return finish_call(s, call.record, EFI_SUCCESS);
}

EFI_STATUS EFIAPI sim_get_event_log(EFI_TCG2_PROTOCOL *self, EFI_TCG2_EVENT_LOG_FORMAT format,
				    EFI_PHYSICAL_ADDRESS *location, EFI_PHYSICAL_ADDRESS *last_entry,
				    BOOLEAN *truncated)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::GetEventLog, {address(self), format, address(location), address(last_entry)});
	(void)truncated;
	return finish_call(s, call.record, call.injected ? *call.injected : EFI_UNSUPPORTED);
}

} // namespace

EFI_HANDLE firmware::add_tcg2()
{
	state->tcg2.HashLogExtendEvent = sim_hash_log_extend_event;
	state->tcg2.GetEventLog = sim_get_event_log;
	EFI_HANDLE handle = add_handle();
	install_protocol(handle, tcg2_guid, &state->tcg2);
	return handle;
}

const std::vector<measurement> &firmware::measurements() const { return state->measurements; }

} // namespace simfw
