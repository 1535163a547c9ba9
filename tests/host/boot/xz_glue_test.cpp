// xz_unpack_single over a real decoder and real streams: each result of the
// decoder and the message it becomes, the bound the size word sets, and the
// heap left empty.
#include "halt.h"
#include "seam.h"
#include "unpack.h"
#include "unpack_state.h"
#include "xz_hooks.h"
#include "xz_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace boot_test;

namespace {

constexpr uint32_t heap_size = 0x10000;
alignas(8) uint8_t heap[heap_size];

std::vector<std::string> errors;

void record_error(const char *message)
{
	errors.emplace_back(message);
}

constexpr const char *format_error = "Input is not in the XZ format (wrong magic bytes)";
constexpr const char *options_error =
	"Input was encoded with settings that are not supported by this XZ decoder";
constexpr const char *corrupt = "XZ-compressed data is corrupt";
constexpr const char *out_of_memory = "XZ decompressor ran out of memory";
constexpr const char *bug = "Bug in the XZ decompressor";

// Changes made to a stream after compression.
enum class Change {
	none,
	wrong_magic,        // first byte of the header magic
	truncated,          // the last 64 bytes of the stream cut off
	flipped_check,      // one bit of the block's CRC32
	flipped_data,       // one bit in the middle of the compressed data
	size_word_short,    // the size word one less than the unpacked length
	size_word_long,     // the size word 4096 more than the unpacked length
};

struct StreamCase {
	const char *name;
	const char *options;
	Change change;
	const char *message; // null: decoded to the end
};

const StreamCase stream_cases[] = {
	{"payload_form", "--check=crc32 --arm --lzma2=preset=6,dict=32MiB", Change::none, nullptr},
	{"no_branch_filter", "--check=crc32 --lzma2=preset=6,dict=32MiB", Change::none, nullptr},
	{"check_none", "--check=none --arm --lzma2=preset=6,dict=32MiB", Change::none, nullptr},
	{"size_word_larger_than_needed", "--check=crc32 --arm --lzma2=preset=6,dict=32MiB",
	 Change::size_word_long, nullptr},
	{"check_sha256", "--check=sha256 --arm --lzma2=preset=6,dict=32MiB", Change::none, options_error},
	{"check_crc64", "--check=crc64 --arm --lzma2=preset=6,dict=32MiB", Change::none, options_error},
	{"x86_filter", "--check=crc32 --x86 --lzma2=preset=6,dict=32MiB", Change::none, options_error},
	{"wrong_magic", "--check=crc32 --arm --lzma2=preset=6,dict=32MiB", Change::wrong_magic, format_error},
	{"truncated", "--check=crc32 --arm --lzma2=preset=6,dict=32MiB", Change::truncated, corrupt},
	{"flipped_crc32", "--check=crc32 --arm --lzma2=preset=6,dict=32MiB", Change::flipped_check, corrupt},
	{"flipped_data", "--check=crc32 --arm --lzma2=preset=6,dict=32MiB", Change::flipped_data, corrupt},
	{"longer_than_size_word", "--check=crc32 --arm --lzma2=preset=6,dict=32MiB",
	 Change::size_word_short, corrupt},
};

// Cases print as their names.
void PrintTo(const StreamCase &c, std::ostream *os)
{
	*os << c.name;
}

class XzUnpackSingle : public ::testing::TestWithParam<StreamCase> {
protected:
	void SetUp() override
	{
		errors.clear();
		unpacking::heap_start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap));
		unpacking::heap_end = unpacking::heap_start + heap_size;
		unpacking::heap_bump_pointer = 0;
		unpacking::heap_block_count = 0;
	}
};

TEST_P(XzUnpackSingle, MapsTheDecoderResult)
{
	const StreamCase &c = GetParam();
	const Bytes input = kernel_like_input(192 * 1024);
	Bytes stream = xz_compress(input, c.options);
	ASSERT_GT(stream.size(), 32u);
	uint32_t size_word = static_cast<uint32_t>(input.size());
	switch (c.change) {
	case Change::none:
		break;
	case Change::wrong_magic:
		stream[0] ^= 0xff;
		break;
	case Change::truncated:
		stream.resize(stream.size() - 64);
		break;
	case Change::flipped_check:
		stream[block_check_offset(stream)] ^= 0x01;
		break;
	case Change::flipped_data:
		stream[stream.size() / 2] ^= 0x10;
		break;
	case Change::size_word_short:
		size_word -= 1;
		break;
	case Change::size_word_long:
		size_word += 4096;
		break;
	}
	append_size_word(stream, size_word);

	// A guard after the output buffer shows whether the decoder wrote past
	// the bound that the size word sets.
	const size_t room = input.size() + 8192;
	Bytes output(room, 0xa5);
	const int32_t result = xz_unpack_single(stream.data(), static_cast<uint32_t>(stream.size()),
	                                        output.data(), record_error);

	if (c.message == nullptr) {
		EXPECT_EQ(result, 0);
		EXPECT_TRUE(errors.empty());
		EXPECT_TRUE(std::equal(input.begin(), input.end(), output.begin()));
	} else {
		EXPECT_EQ(result, -1);
		EXPECT_EQ(errors, std::vector<std::string>{c.message});
	}
	for (size_t i = std::min<size_t>(size_word, room); i < room; i++)
		ASSERT_EQ(output[i], 0xa5) << "written past the size word's bound at " << i;
	EXPECT_EQ(unpacking::heap_block_count, 0);
	EXPECT_EQ(unpacking::heap_bump_pointer, unpacking::heap_start);
}

INSTANTIATE_TEST_SUITE_P(Streams, XzUnpackSingle, ::testing::ValuesIn(stream_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(XzUnpackSingle, OutputExactlyTheUnpackedLengthSuffices)
{
	const Bytes input = kernel_like_input(64 * 1024 + 12);
	Bytes stream = xz_compress(input, payload_options);
	append_size_word(stream, static_cast<uint32_t>(input.size()));
	Bytes output(input.size());
	EXPECT_EQ(xz_unpack_single(stream.data(), static_cast<uint32_t>(stream.size()), output.data(),
	                           record_error), 0);
	EXPECT_TRUE(errors.empty());
	EXPECT_EQ(output, input);
}

// The decoder's set-up fails when the heap refuses one of its blocks; the
// blocks it took are given back, so the heap is empty again.
TEST_F(XzUnpackSingle, HeapTooSmallForTheDecoderRunsOutOfMemory)
{
	for (const uint32_t size : {0u, 512u, 4096u}) {
		SCOPED_TRACE(size);
		errors.clear();
		unpacking::heap_bump_pointer = 0;
		unpacking::heap_end = unpacking::heap_start + size;
		Bytes stream = xz_compress(kernel_like_input(4096), payload_options);
		append_size_word(stream, 4096);
		Bytes output(4096);
		EXPECT_EQ(xz_unpack_single(stream.data(), static_cast<uint32_t>(stream.size()),
		                           output.data(), record_error), -1);
		EXPECT_EQ(errors, std::vector<std::string>{out_of_memory});
		EXPECT_EQ(unpacking::heap_block_count, 0);
	}
}

// With halt_with_message as the callback, as the driver passes it, a bad
// stream ends in the halt with the decoder's message.
TEST_F(XzUnpackSingle, HaltAsCallbackHaltsWithTheMessage)
{
	Bytes stream = xz_compress(kernel_like_input(4096), payload_options);
	stream[1] ^= 0xff;
	append_size_word(stream, 4096);
	Bytes output(4096);
	clear_boot_messages();
	EXPECT_TRUE(ends_in_halt([&] {
		xz_unpack_single(stream.data(), static_cast<uint32_t>(stream.size()), output.data(),
		                 halt_with_message);
	}));
	EXPECT_EQ(boot_messages(), halt_texts(format_error));
}

// The standard CRC-32, also when continued across calls.
TEST(XzCrc32, StandardCheckValue)
{
	xz_crc32_init();
	const auto *text = reinterpret_cast<const uint8_t *>("123456789");
	EXPECT_EQ(xz_crc32(text, 9, 0), 0xcbf43926u);
	EXPECT_EQ(xz_crc32(text + 4, 5, xz_crc32(text, 4, 0)), 0xcbf43926u);
	EXPECT_EQ(xz_crc32(text, 0, 0), 0u);
}

// Results a real single-call decoder does not give.
TEST(XzResultMessage, ResultsNotSeenInSingleCallMode)
{
	const struct {
		int result;
		const char *message;
	} cases[] = {
		{0, bug},  // XZ_OK
		{2, bug},  // XZ_UNSUPPORTED_CHECK
		{3, out_of_memory},  // XZ_MEM_ERROR
		{4, bug},  // XZ_MEMLIMIT_ERROR
		{8, corrupt},  // XZ_BUF_ERROR
		{9, bug},
		{-1, bug},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.result);
		EXPECT_STREQ(xz_result_message(c.result), c.message);
	}
	EXPECT_EQ(xz_result_message(1), nullptr);
}

} // namespace
