// unpack_kernel_payload over a payload with a wrong CRC32, linked into this
// test: the decoder's message ends in the halt, and the driver never gets to
// its own message or to returning.
#include "seam.h"
#include "unpack.h"

#include <gtest/gtest.h>

using namespace boot_test;

namespace {

constexpr uint32_t heap_size = 0x10000;
alignas(8) uint8_t heap[heap_size];
alignas(8) uint8_t output[512 * 1024];

TEST(UnpackKernelPayload, CorruptPayloadHalts)
{
	clear_boot_messages();
	EXPECT_TRUE(ends_in_halt([] {
		unpack_kernel_payload(address(output), address(heap), address(heap) + heap_size, 0);
	}));
	std::vector<std::string> expected{"Uncompressing Orvik..."};
	for (const std::string &text : halt_texts("XZ-compressed data is corrupt"))
		expected.push_back(text);
	EXPECT_EQ(boot_messages(), expected);
}

} // namespace
