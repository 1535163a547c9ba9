/*
 * The unpacking driver: called once per boot by the entry code, with the
 * caches on, after the address-table fix-up and the clearing of the
 * zero-initialised data.
 */
#include "unpack.h"
#include "halt.h"
#include "unpack_state.h"

#include <stddef.h>

// The payload's bounds, set by the link: the XZ stream starts at
// payload_start, and payload_end is the byte after the unpacked-size word.
extern "C" const uint8_t payload_start[];
extern "C" const uint8_t payload_end[];

namespace unpacking {

uint32_t unpack_destination;
uint32_t machine_number;

} // namespace unpacking

extern "C" uint32_t unpack_kernel_payload(uint32_t output, uint32_t heap_first,
                                          uint32_t heap_limit, uint32_t machine)
{
	unpacking::unpack_destination = output;
	unpacking::heap_start = heap_first;
	unpacking::heap_end = heap_limit;
	unpacking::machine_number = machine;
	write_boot_message("Uncompressing Orvik...");
	const uint32_t length = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(payload_end) -
	                                              reinterpret_cast<uintptr_t>(payload_start));
	const int32_t result = xz_unpack_single(payload_start, length,
	                                        reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(output)),
	                                        halt_with_message);
	if (result != 0)
		halt_with_message("decompressor returned an error");
	write_boot_message(" done, booting the kernel.\n");
	return 0;
}
