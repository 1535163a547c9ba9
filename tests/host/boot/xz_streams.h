// Real XZ streams for the tests, made by the xz command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace boot_test {

using Bytes = std::vector<uint8_t>;

// The options of the image's payload: CRC32, the ARM filter, LZMA2 with a
// 32 MiB dictionary.
inline const std::string payload_options = "--check=crc32 --arm --lzma2=preset=6,dict=32MiB";

// Deterministic data that looks a little like ARM code: branch-with-link
// words among compressible filler, so that the ARM filter has work to do.
Bytes kernel_like_input(size_t size);

// input compressed by "xz --format=xz OPTIONS"; fails the test if xz does.
Bytes xz_compress(const Bytes &input, const std::string &options);

// Appends the 32-bit little-endian unpacked length, as the image stores it.
void append_size_word(Bytes &stream, uint32_t size);

// The offset of the single block's CRC32 check in a CRC32 stream: the four
// bytes before the index, which the stream footer locates.
size_t block_check_offset(const Bytes &stream);

} // namespace boot_test
