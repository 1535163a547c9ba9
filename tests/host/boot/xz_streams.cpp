/*
 * Generates repeatable test data, compresses it with the installed xz command and works on the
 * resulting stream. Bytes pass to and from xz through files in a temporary directory of their own;
 * a failure there is reported to the test and gives an empty result. The check must be located
 * before the size word is appended, because its offset is counted back from the stream's end.
 */
#include "xz_streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace boot_test {

Bytes kernel_like_input(size_t size)
{
	Bytes data(size);
	uint32_t state = 12345;
	// A size that is no multiple of 4 leaves its last bytes zero: size 10 gets two words and two
	// zero bytes.
	for (size_t i = 0; i + 4 <= size; i += 4) {
		state = state * 1103515245u + 12345u;
		uint32_t word;
		if ((i / 4) % 5 == 0)
			word = 0xeb000000u | ((state >> 8) & 0xfff);     // BL with a short offset
		else
			word = 0xe1a00000u | ((state >> 20) & 0x3);       // a few MOV forms
		for (int b = 0; b < 4; b++)
			data[i + b] = static_cast<uint8_t>(word >> (8 * b));
	}
	return data;
}

Bytes xz_compress(const Bytes &input, const std::string &options)
{
	char directory[] = "/tmp/boot_xz_XXXXXX";
	if (mkdtemp(directory) == nullptr) {
		ADD_FAILURE() << "mkdtemp failed";
		return {};
	}
	const std::string in = std::string(directory) + "/in";
	const std::string out = std::string(directory) + "/out";
	{
		std::ofstream file(in, std::ios::binary);
		file.write(reinterpret_cast<const char *>(input.data()), static_cast<std::streamsize>(input.size()));
	}
	const std::string command = "xz --format=xz " + options + " --stdout " + in + " > " + out;
	const int status = std::system(command.c_str());
	Bytes stream;
	if (status != 0) {
		ADD_FAILURE() << "failed: " << command;
	} else {
		std::ifstream file(out, std::ios::binary);
		stream.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
	}
	std::remove(in.c_str());
	std::remove(out.c_str());
	rmdir(directory);
	return stream;
}

void append_size_word(Bytes &stream, uint32_t size)
{
	for (int b = 0; b < 4; b++)
		stream.push_back(static_cast<uint8_t>(size >> (8 * b)));
}

size_t block_check_offset(const Bytes &stream)
{
	const size_t footer = stream.size() - 12;
	const uint32_t backward_size = static_cast<uint32_t>(stream[footer + 4]) |
	                               (static_cast<uint32_t>(stream[footer + 5]) << 8) |
	                               (static_cast<uint32_t>(stream[footer + 6]) << 16) |
	                               (static_cast<uint32_t>(stream[footer + 7]) << 24);
	// The footer stores the index size in 4-byte units less one: a stored 1 means 8 bytes, so the
	// check starts 12 bytes before the footer.
	const size_t index = footer - (static_cast<size_t>(backward_size) + 1) * 4;
	return index - 4;
}

} // namespace boot_test
