/*
 * The glue around XZ Embedded: one decoder, run once over the whole payload
 * in single-call mode, its result turned into a message.
 */
#include "unpack.h"
#include "xz.h"
#include "xz_hooks.h"

namespace {

// The unpacked length stored in the four bytes that end the input, read
// byte by byte; 0 when the input is too short to hold it.
uint32_t unpacked_length(const uint8_t *input, uint32_t length)
{
	if (length < 4)
		return 0;
	const uint8_t *word = input + length - 4;
	return static_cast<uint32_t>(word[0]) | (static_cast<uint32_t>(word[1]) << 8) |
	       (static_cast<uint32_t>(word[2]) << 16) | (static_cast<uint32_t>(word[3]) << 24);
}

constexpr const char *out_of_memory = "XZ decompressor ran out of memory";

} // namespace

extern "C" {

const char *xz_result_message(int result)
{
	switch (result) {
	case XZ_STREAM_END:
		return nullptr;
	case XZ_MEM_ERROR:
		return out_of_memory;
	case XZ_FORMAT_ERROR:
		return "Input is not in the XZ format (wrong magic bytes)";
	case XZ_OPTIONS_ERROR:
		return "Input was encoded with settings that are not supported by this XZ decoder";
	case XZ_DATA_ERROR:
	case XZ_BUF_ERROR:
		return "XZ-compressed data is corrupt";
	default:
		return "Bug in the XZ decompressor";
	}
}

// The output is bounded by the unpacked length that follows the stream, not
// left open: a stream that unpacks to more than the length that the entry
// code planned the memory for would otherwise overwrite what lies beyond the
// kernel (the moved image among it). Such a stream ends as corrupt data.
int32_t xz_unpack_single(const uint8_t *input, uint32_t length, uint8_t *output,
                         void (*error)(const char *message))
{
	xz_crc32_init();
	xz_dec *decoder = xz_dec_init(XZ_SINGLE, 0);
	if (decoder == nullptr) {
		error(out_of_memory);
		return -1;
	}
	xz_buf buffer;
	buffer.in = input;
	buffer.in_pos = 0;
	buffer.in_size = length;
	buffer.out = output;
	buffer.out_pos = 0;
	buffer.out_size = unpacked_length(input, length);
	const xz_ret result = xz_dec_run(decoder, &buffer);
	xz_dec_end(decoder);
	const char *message = xz_result_message(result);
	if (message == nullptr)
		return 0;
	error(message);
	return -1;
}

} // extern "C"
