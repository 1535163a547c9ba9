// The simulated firmware's random-number generator: an EFI_RNG_PROTOCOL on
// a handle of its own. It knows the RAW algorithm and its default (a null
// algorithm); any other algorithm is EFI_UNSUPPORTED. GetRNG is a service of
// the firmware's journal; a failure injected for it writes nothing and is
// not among the device's calls.
#ifndef ORVIK_SIMFW_RNG_H
#define ORVIK_SIMFW_RNG_H

#include <cstdint>
#include <vector>

#include "simfw.h"

namespace simfw {

// One GetRNG call: the algorithm asked for, the length, and what was
// written (nothing when it failed).
struct rng_call {
	enum { raw, standard, other } algorithm;
	uint32_t length;
	EFI_STATUS status;
	std::vector<uint8_t> delivered;
};

class rng_device {
public:
	// Adds a handle holding the protocol; LocateProtocol then finds it.
	explicit rng_device(firmware &fw);
	rng_device(const rng_device &) = delete;
	rng_device &operator=(const rng_device &) = delete;

	EFI_RNG_PROTOCOL protocol; // first, so that This finds the device
	// What GetRNG answers for each algorithm; on success it writes the next
	// bytes of a sequence that never repeats a byte within 255 and holds no 0.
	EFI_STATUS raw_status = EFI_SUCCESS;
	EFI_STATUS default_status = EFI_SUCCESS;
	std::vector<rng_call> calls;
	uint32_t produced = 0;
};

} // namespace simfw

#endif
