// The simulated firmware's random-number generator.
#include "rng.h"

#include <cstring>

#include "state.h"

namespace simfw {

namespace {

// Answers GetRNG from a predictable byte sequence, so that what a caller received can be compared
// with what was delivered. The rng_device holds the status for each algorithm, the position in the
// sequence and the record of calls, and sim_get_rng finds it by casting the protocol pointer.
const EFI_GUID rng_guid = EFI_RNG_PROTOCOL_GUID;
const EFI_GUID raw_guid = EFI_RNG_ALGORITHM_RAW;

EFI_STATUS EFIAPI sim_get_rng(EFI_RNG_PROTOCOL *self, const EFI_RNG_ALGORITHM *algorithm, UINTN length, UINT8 *value)
{
	firmware_state &s = current();
	call_start started = begin_call(s, service::GetRNG,
					{reinterpret_cast<uintptr_t>(self), reinterpret_cast<uintptr_t>(algorithm),
					 length, reinterpret_cast<uintptr_t>(value)});
	if (started.injected)
		return finish_call(s, started.record, *started.injected);
	rng_device &d = *reinterpret_cast<rng_device *>(self);
	rng_call call = {rng_call::standard, length, EFI_SUCCESS, {}};
	if (algorithm != nullptr)
		call.algorithm = std::memcmp(algorithm, &raw_guid, sizeof(EFI_GUID)) == 0 ? rng_call::raw : rng_call::other;
	call.status = call.algorithm == rng_call::raw	   ? d.raw_status
		      : call.algorithm == rng_call::standard ? d.default_status
							     : EFI_UNSUPPORTED;
	// Bad arguments matter only where the algorithm would have succeeded; its own failure status
	// wins.
	if (call.status == EFI_SUCCESS && (value == nullptr || length == 0))
		call.status = EFI_INVALID_PARAMETER;
	if (call.status == EFI_SUCCESS) {
		// produced runs on across calls: two reads of 4 bytes give 1 to 4, then 5 to 8, and 255 is
		// followed by 1. Failed calls do not move it.
		for (UINTN i = 0; i < length; i++)
			call.delivered.push_back(uint8_t(d.produced++ % 255 + 1));
		std::memcpy(value, call.delivered.data(), length);
	}
	d.calls.push_back(call);
	return finish_call(s, started.record, call.status);
}

} // namespace

rng_device::rng_device(firmware &fw) : protocol{}
{
	static_assert(offsetof(rng_device, protocol) == 0);
	protocol.GetRNG = sim_get_rng;
	fw.install_protocol(fw.add_handle(), rng_guid, &protocol);
}

} // namespace simfw
