/*
 * Unpacking of the payload: the driver that the entry code calls and the
 * glue around the XZ decoder in single-call mode.
 */
#ifndef ORVIK_BOOT_UNPACK_H
#define ORVIK_BOOT_UNPACK_H

#include <stdint.h>

extern "C" {

// Records its arguments in the unpacking state and unpacks the payload to
// output, using the heap [heap_first, heap_limit). Returns 0 once the kernel
// is complete; every failure ends in halt_with_message.
uint32_t unpack_kernel_payload(uint32_t output, uint32_t heap_first, uint32_t heap_limit,
                               uint32_t machine);

// Decodes the XZ stream at input to output in one call. The input's length
// covers the stream and the 32-bit little-endian unpacked length after it;
// the output is bounded by that length. Returns 0 when the stream was decoded
// to its end; otherwise calls error with a message and returns -1.
int32_t xz_unpack_single(const uint8_t *input, uint32_t length, uint8_t *output,
                         void (*error)(const char *message));

// The message for a result of the decoder, or null for its end of stream.
const char *xz_result_message(int result);

} // extern "C"

#endif
