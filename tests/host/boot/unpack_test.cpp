// unpack_kernel_payload over the payload linked into this test.
#include "seam.h"
#include "unpack.h"
#include "unpack_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

using namespace boot_test;

namespace {

constexpr uint32_t heap_size = 0x10000;
alignas(8) uint8_t heap[heap_size];
// address() keeps only 32 bits, so the buffers have static storage in the program image, not on
// the stack.
alignas(8) uint8_t output[512 * 1024];

TEST(UnpackKernelPayload, UnpacksAndRecordsItsArguments)
{
	std::ifstream file(KERNEL_FILE, std::ios::binary);
	const std::vector<uint8_t> kernel{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
	ASSERT_FALSE(kernel.empty());
	clear_boot_messages();
	// Zero differs from the heap's address, so the final check on this pointer shows that the call
	// set it.
	unpacking::heap_bump_pointer = 0;
	unpacking::heap_block_count = 0;

	EXPECT_EQ(unpack_kernel_payload(address(output), address(heap), address(heap) + heap_size, 0x1234),
	          0u);

	EXPECT_EQ(boot_messages(),
	          (std::vector<std::string>{"Uncompressing Orvik...", " done, booting the kernel.\n"}));
	// Compares as many bytes as the kernel file has, so output must be at least that large.
	EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), output));
	EXPECT_EQ(unpacking::unpack_destination, address(output));
	EXPECT_EQ(unpacking::machine_number, 0x1234u);
	EXPECT_EQ(unpacking::heap_start, address(heap));
	EXPECT_EQ(unpacking::heap_end, address(heap) + heap_size);
	// No block is left, and the bump pointer is back at the heap's start.
	EXPECT_EQ(unpacking::heap_block_count, 0);
	EXPECT_EQ(unpacking::heap_bump_pointer, address(heap));
}

} // namespace
