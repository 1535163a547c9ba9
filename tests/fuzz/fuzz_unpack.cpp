// The unpacking glue on streams of any bytes: xz_unpack_single with the real
// decoder and the 64 KiB heap, the input ending in its 32-bit size word as
// the payload does (a word above 1 MiB is cut to its remainder by 1 MiB + 1,
// to keep each run small). The output gets exactly the size word's bytes,
// between two guard areas. Checked: the result is 0 or -1, with exactly one
// of the glue's messages on -1 and none on 0; nothing is written outside
// the output (the guards keep their pattern; AddressSanitizer watches the
// input, the heap and the rest); the heap is empty again afterwards.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "unpack.h"
#include "unpack_state.h"

extern "C" void host_boot_message_read(const char *, uint32_t) {}
extern "C" [[noreturn]] void host_halt_stop()
{
	std::abort();
}

namespace {

constexpr uint32_t heap_size = 0x10000;
alignas(8) uint8_t heap[heap_size];

constexpr uint32_t largest_output = 1 << 20;
constexpr size_t guard_size = 4096;
constexpr uint8_t guard_byte = 0xa5;

std::vector<std::string> errors;

void record_error(const char *message)
{
	errors.emplace_back(message);
}

bool is_glue_message(const std::string &message)
{
	static const char *const messages[] = {
		"XZ decompressor ran out of memory",
		"Input is not in the XZ format (wrong magic bytes)",
		"Input was encoded with settings that are not supported by this XZ decoder",
		"XZ-compressed data is corrupt",
		"Bug in the XZ decompressor",
	};
	for (const char *known : messages)
		if (message == known)
			return true;
	return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	std::vector<uint8_t> input(data, data + size);
	uint32_t size_word = uint32_t(input[size - 4]) | (uint32_t(input[size - 3]) << 8) |
	                     (uint32_t(input[size - 2]) << 16) | (uint32_t(input[size - 1]) << 24);
	if (size_word > largest_output) {
		size_word %= largest_output + 1;
		for (int i = 0; i < 4; i++)
			input[size - 4 + i] = uint8_t(size_word >> (8 * i));
	}
	std::vector<uint8_t> output(guard_size + size_word + guard_size, guard_byte);

	unpacking::heap_start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap));
	unpacking::heap_end = unpacking::heap_start + heap_size;
	unpacking::heap_bump_pointer = 0;
	unpacking::heap_block_count = 0;
	errors.clear();

	const int32_t result = xz_unpack_single(input.data(), static_cast<uint32_t>(input.size()),
	                                        output.data() + guard_size, record_error);

	if (result == 0 ? !errors.empty() : result != -1 || errors.size() != 1 ||
	                                          !is_glue_message(errors[0]))
		std::abort();
	for (size_t i = 0; i < guard_size; i++)
		if (output[i] != guard_byte || output[guard_size + size_word + i] != guard_byte)
			std::abort();
	if (unpacking::heap_block_count != 0 || unpacking::heap_bump_pointer != unpacking::heap_start)
		std::abort();
	return 0;
}
