// Kernel placement: the first-fit search and the kept region's rounding,
// sized from the kernel's unpacked size.
#include <algorithm>
#include <cstring>

#include "console.h"
#include "doubles.h"
#include "sequence.h"

using simfw::service;

namespace {

constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t first_free = 0x40011000; // after the firmware's tables and runtime page

class placement : public sequence_test {
protected:
	// Makes the first conventional memory start at address.
	void free_memory_from(uint64_t address)
	{
		if (address > first_free) {
			ASSERT_TRUE(fw.reserve(first_free, (address - first_free) / 4096, EfiBootServicesData));
		}
	}
	std::vector<simfw::call_record> frees() const { return fw.calls_of(service::FreePages); }
};

struct placement_case {
	const char *name;
	uint64_t offset;	    // alloc mod 2 MiB
	uint64_t kernel_base_delta; // kernel_base - alloc
	uint64_t head_pages;	    // 0: no head release
	uint64_t tail_pages;
	bool message;
};

class placement_rows : public placement, public ::testing::WithParamInterface<placement_case> {};

TEST_P(placement_rows, round_and_release_as_the_table_says)
{
	const placement_case &c = GetParam();
	uint64_t alloc = 0x40200000 + c.offset;
	free_memory_from(alloc);
	uint32_t image_addr = 1, image_size = 1, reserve_addr = 1, reserve_size = 1;
	ASSERT_EQ(reserve_kernel_region(&image_addr, &image_size, &reserve_addr, &reserve_size), EFI_SUCCESS);

	uint64_t kernel_base = alloc + c.kernel_base_delta;
	EXPECT_EQ(image_addr, kernel_base + 0x8000);
	EXPECT_EQ(image_size, 0u);
	EXPECT_EQ(reserve_addr, kernel_base + 0x3000);
	EXPECT_EQ(reserve_size, 32 * MiB);
	auto allocations = fw.calls_of(service::AllocatePages);
	ASSERT_EQ(allocations.size(), 1u);
	EXPECT_EQ(allocations[0].args[0], AllocateAddress);
	EXPECT_EQ(allocations[0].args[1], EfiLoaderData);
	EXPECT_EQ(allocations[0].args[2], 8704u);
	EXPECT_EQ(allocations[0].args[3], alloc);

	auto released = frees();
	size_t tail = c.head_pages ? 1 : 0;
	ASSERT_EQ(released.size(), tail + 1);
	if (c.head_pages) {
		EXPECT_EQ(released[0].args[0], alloc);
		EXPECT_EQ(released[0].args[1], c.head_pages);
	}
	EXPECT_EQ(released[tail].args[0], reserve_addr + 32 * MiB);
	EXPECT_EQ(released[tail].args[1], c.tail_pages);
	EXPECT_EQ(fw.outstanding_pages(), 8192u);

	char line[120];
	snprintf(line, sizeof line, "EFI stub: Free memory starts at 0x%llx, setting kernel_base to 0x%llx\r\n",
		 (unsigned long long)alloc, (unsigned long long)kernel_base);
	EXPECT_EQ(fw.console_text(), c.message ? line : "");
}

INSTANTIATE_TEST_SUITE_P(
	table, placement_rows,
	::testing::Values(placement_case{"at_boundary", 0, 0, 3, 509, false},
			  placement_case{"page_1", 0x1000, uint64_t(-0x1000), 2, 510, false},
			  placement_case{"page_2", 0x2000, uint64_t(-0x2000), 1, 511, false},
			  placement_case{"page_3", 0x3000, uint64_t(-0x3000), 0, 512, false},
			  placement_case{"page_4", 0x4000, 2 * MiB - 0x4000, 511, 1, true},
			  placement_case{"middle", 0x100000, 1 * MiB, 259, 253, true}),
	[](const auto &info) { return std::string(info.param.name); });

struct size_case {
	const char *name;
	uint32_t unpacked_size;
	uint64_t kept;
};

class placement_sizes : public placement, public ::testing::WithParamInterface<size_case> {};

// A kernel that does not fit 32 MiB from reserve_addr gets a kept region of
// whole 2 MiB that holds it; the request stays 2 MiB larger.
TEST_P(placement_sizes, keep_room_for_the_whole_kernel)
{
	const size_case &c = GetParam();
	set_unpacked_size(c.unpacked_size);
	free_memory_from(0x40200000);
	uint32_t image_addr, image_size, reserve_addr, reserve_size;
	ASSERT_EQ(reserve_kernel_region(&image_addr, &image_size, &reserve_addr, &reserve_size), EFI_SUCCESS);
	EXPECT_EQ(reserve_size, c.kept);
	EXPECT_EQ(reserve_addr, 0x40203000u);
	EXPECT_LE(uint64_t(image_addr) + c.unpacked_size, uint64_t(reserve_addr) + reserve_size);
	auto allocations = fw.calls_of(service::AllocatePages);
	ASSERT_EQ(allocations.size(), 1u);
	EXPECT_EQ(allocations[0].args[2], (c.kept + 2 * MiB) / 4096);
	EXPECT_EQ(fw.outstanding_pages(), c.kept / 4096);
}

INSTANTIATE_TEST_SUITE_P(
	sizes, placement_sizes,
	::testing::Values(size_case{"small", 64 * 1024, 32 * MiB},
			  size_case{"largest_in_32_MiB", 33533952, 32 * MiB},
			  size_case{"one_byte_more", 33533953, 34 * MiB},
			  size_case{"carried_payload", 40897308, 40 * MiB}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(placement, the_size_word_is_read_at_any_alignment_little_endian)
{
	// 0x02100000 (33 MiB) needs 34 MiB; a big-endian reading would give
	// a tiny kernel and 32 MiB.
	set_unpacked_size(0x02100000);
	free_memory_from(0x40200000);
	uint32_t image_addr, image_size, reserve_addr, reserve_size;
	ASSERT_EQ(reserve_kernel_region(&image_addr, &image_size, &reserve_addr, &reserve_size), EFI_SUCCESS);
	EXPECT_EQ(reserve_size, 34 * MiB);
}

TEST_F(placement, the_debug_line_prints_only_above_threshold_7)
{
	free_memory_from(0x40200000);
	uint32_t image_addr, image_size, reserve_addr, reserve_size;
	message_threshold = 10;
	ASSERT_EQ(reserve_kernel_region(&image_addr, &image_size, &reserve_addr, &reserve_size), EFI_SUCCESS);
	EXPECT_EQ(fw.console_text(),
		  "EFI stub: DEBUG: image addr == 0x40208000, reserve_addr == 0x40203000\r\n");
}

TEST_F(placement, failure_writes_no_output_and_holds_nothing)
{
	uint32_t pools = fw.outstanding_pools();
	fw.fail_call(service::AllocatePages, 0, EFI_OUT_OF_RESOURCES);
	uint32_t values[4] = {7, 7, 7, 7};
	EXPECT_EQ(reserve_kernel_region(&values[0], &values[1], &values[2], &values[3]), EFI_NOT_FOUND);
	for (uint32_t v : values)
		EXPECT_EQ(v, 7u);
	EXPECT_EQ(fw.outstanding_pages(), 0u);
	EXPECT_EQ(fw.outstanding_pools(), pools);
	EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n");
}

TEST_F(placement, a_memory_map_that_cannot_be_fetched_fails_with_its_status)
{
	fw.fail_call(service::GetMemoryMap, 1, EFI_DEVICE_ERROR);
	uint32_t values[4];
	EXPECT_EQ(reserve_kernel_region(&values[0], &values[1], &values[2], &values[3]), EFI_LOAD_ERROR);
	EXPECT_EQ(fw.calls(service::AllocatePages), 0u);
}

// First fit, 34 MiB at 4 KiB alignment as the placement asks.
constexpr uint32_t request = 34 * MiB;

TEST_F(placement, a_region_too_small_is_passed_over)
{
	ASSERT_TRUE(fw.reserve(first_free + 8703 * 4096, 1, EfiBootServicesData));
	uint32_t address = 0;
	ASSERT_EQ(alloc_first_fit_region(request, 4096, &address, 0), EFI_SUCCESS);
	EXPECT_EQ(address, first_free + 8704 * 4096);
}

TEST_F(placement, a_region_of_exactly_8704_pages_fits)
{
	ASSERT_TRUE(fw.reserve(first_free + 8704 * 4096, 1, EfiBootServicesData));
	uint32_t address = 0;
	ASSERT_EQ(alloc_first_fit_region(request, 4096, &address, 0), EFI_SUCCESS);
	EXPECT_EQ(address, first_free);
}

TEST_F(placement, a_hot_pluggable_region_is_never_used)
{
	ASSERT_TRUE(fw.reserve(first_free, 16384, EfiConventionalMemory,
			       EFI_MEMORY_WB | EFI_MEMORY_HOT_PLUGGABLE));
	uint32_t address = 0;
	ASSERT_EQ(alloc_first_fit_region(request, 4096, &address, 0), EFI_SUCCESS);
	EXPECT_EQ(address, first_free + 16384 * 4096);
	EXPECT_EQ(fw.calls(service::AllocatePages), 1u);
}

TEST_F(placement, a_region_that_refuses_the_allocation_is_passed_over)
{
	ASSERT_TRUE(fw.reserve(first_free + 9000 * 4096, 1, EfiBootServicesData));
	fw.fail_call(service::AllocatePages, 1, EFI_NOT_FOUND);
	uint32_t address = 0;
	ASSERT_EQ(alloc_first_fit_region(request, 4096, &address, 0), EFI_SUCCESS);
	EXPECT_EQ(address, first_free + 9001 * 4096);
	EXPECT_EQ(fw.calls(service::AllocatePages), 2u);
}

TEST_F(placement, alignment_and_lowest_address_move_the_candidate)
{
	uint32_t address = 0;
	ASSERT_EQ(alloc_first_fit_region(4096, 0x100000, &address, 0x40300001), EFI_SUCCESS);
	EXPECT_EQ(address, 0x40400000u);
}

// The descriptors in reverse order: the first listed is the highest.
EFI_GET_MEMORY_MAP firmware_get_memory_map;
EFI_STATUS EFIAPI reversed_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *descriptor_size,
				      UINT32 *version)
{
	EFI_STATUS status = firmware_get_memory_map(size, map, key, descriptor_size, version);
	if (status == EFI_SUCCESS) {
		uint8_t *bytes = reinterpret_cast<uint8_t *>(map);
		uint32_t n = *size / *descriptor_size;
		std::vector<uint8_t> copy(bytes, bytes + *size);
		for (uint32_t i = 0; i < n; i++)
			std::memcpy(bytes + i * *descriptor_size, copy.data() + (n - 1 - i) * *descriptor_size,
				    *descriptor_size);
	}
	return status;
}

TEST_F(placement, the_region_listed_first_wins_even_above_a_lower_one)
{
	ASSERT_TRUE(fw.reserve(first_free + 9000 * 4096, 1, EfiBootServicesData));
	firmware_get_memory_map = fw.system_table()->BootServices->GetMemoryMap;
	fw.system_table()->BootServices->GetMemoryMap = reversed_memory_map;
	uint32_t address = 0;
	ASSERT_EQ(alloc_first_fit_region(request, 4096, &address, 0), EFI_SUCCESS);
	EXPECT_EQ(address, first_free + 9001 * 4096);
}

TEST(placement_small_ram, nothing_fits_gives_not_found_and_frees_the_map)
{
	simfw::firmware fw(simfw::firmware_options{0x40000000, 32 * MiB, 48});
	uint32_t pools = fw.outstanding_pools();
	uint32_t address = 5;
	EXPECT_EQ(alloc_first_fit_region(request, 4096, &address, 0), EFI_NOT_FOUND);
	EXPECT_EQ(address, 5u);
	EXPECT_EQ(fw.outstanding_pools(), pools);
	EXPECT_EQ(fw.calls(service::AllocatePages), 0u);
}

TEST_F(placement, an_image_copy_goes_to_the_preferred_address)
{
	void *source = fw.allocate_pool(EfiLoaderData, 64);
	std::memset(source, 0xa5, 64);
	uint32_t image = uint32_t(reinterpret_cast<uintptr_t>(source));
	ASSERT_EQ(relocate_image_copy(&image, 64, 8192, 0x40800000, 4096, 0), EFI_SUCCESS);
	EXPECT_EQ(image, 0x40800000u);
	EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(uintptr_t(image)), source, 64), 0);
	EXPECT_EQ(fw.outstanding_pages(), 2u);
	EXPECT_TRUE(fw.is_live_pool(source));
}

TEST_F(placement, an_image_copy_falls_back_to_first_fit)
{
	void *source = fw.allocate_pool(EfiLoaderData, 64);
	uint32_t image = uint32_t(reinterpret_cast<uintptr_t>(source));
	fw.fail_call(service::AllocatePages, 1, EFI_NOT_FOUND);
	ASSERT_EQ(relocate_image_copy(&image, 64, 4096, 0x40800000, 0x200000, 0), EFI_SUCCESS);
	EXPECT_EQ(image, 0x40200000u);
	fw.fail_call(service::AllocatePages, 0, EFI_NOT_FOUND);
	uint32_t other = uint32_t(reinterpret_cast<uintptr_t>(source));
	EXPECT_EQ(relocate_image_copy(&other, 64, 4096, 0x40800000, 4096, 0), EFI_NOT_FOUND);
	EXPECT_EQ(other, uint32_t(reinterpret_cast<uintptr_t>(source)));
	EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");
}

TEST_F(placement, an_image_copy_refuses_bad_arguments)
{
	uint32_t none = 0, image = 0x40100000;
	EXPECT_EQ(relocate_image_copy(&none, 64, 4096, 0x40800000, 4096, 0), EFI_INVALID_PARAMETER);
	EXPECT_EQ(relocate_image_copy(&image, 0, 4096, 0x40800000, 4096, 0), EFI_INVALID_PARAMETER);
	EXPECT_EQ(relocate_image_copy(&image, 4097, 4096, 0x40800000, 4096, 0), EFI_INVALID_PARAMETER);
	EXPECT_EQ(fw.calls(service::AllocatePages), 0u);
}

} // namespace
