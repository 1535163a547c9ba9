// The runtime memory map: its buffer, the virtual layout of the runtime
// regions, and SetVirtualAddressMap with its failure rule.
#include <cstring>

#include "fixture.h"
#include "options.h"
#include "tree_exit.h"

namespace tree_exit_test {
namespace {

// Tests the three steps that give runtime regions their virtual addresses.
// allocate_runtime_map_buffer sizes a buffer from a probe of the firmware's map;
// assign_runtime_virtual_addresses walks a map, writes VirtualStart in place and packs the runtime
// descriptors into that buffer; apply_virtual_address_map passes the packed copy to
// SetVirtualAddressMap and marks the published map if the firmware refuses it. The layout tests
// use maps built in plain memory, while the later ones go through the simulated firmware and a
// published-style record.
constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;
// The walk selects regions by the EFI_MEMORY_RUNTIME bit; regions it must skip are built with
// EFI_MEMORY_WB alone.
constexpr uint64_t runtime = EFI_MEMORY_RUNTIME | EFI_MEMORY_WB;

// A map of descriptors stride bytes apart, in plain memory; the bytes past
// each descriptor's own 40 are filled with a marker that a copy must keep.
struct test_map {
	// May exceed the 40 bytes of a descriptor, so offsets are always i * stride; indexing an
	// EFI_MEMORY_DESCRIPTOR array would land in the wrong place at 48.
	uint32_t stride;
	std::vector<uint8_t> bytes;

	test_map(uint32_t stride, const std::vector<EFI_MEMORY_DESCRIPTOR> &descriptors)
		: stride(stride), bytes(descriptors.size() * stride, 0)
	{
		for (size_t i = 0; i < descriptors.size(); i++) {
			// The marker goes in first and the descriptor over it, so at stride 48 bytes 40 to 47
			// keep the marker. It differs per descriptor, which exposes a tail copied from the
			// wrong one; at stride 40 nothing of it remains.
			std::memset(&bytes[i * stride], 0xa0 + i, stride);
			std::memcpy(&bytes[i * stride], &descriptors[i], sizeof(EFI_MEMORY_DESCRIPTOR));
		}
	}
	EFI_MEMORY_DESCRIPTOR *first() { return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(bytes.data()); }
	uint32_t size() const { return bytes.size(); }
	EFI_MEMORY_DESCRIPTOR at(size_t i) const
	{
		EFI_MEMORY_DESCRIPTOR d;
		std::memcpy(&d, &bytes[i * stride], sizeof(d));
		return d;
	}
};

// Sizes should be multiples of 4096, as the division drops any remainder: 12 KiB gives 3 pages.
EFI_MEMORY_DESCRIPTOR region(uint64_t start, uint64_t bytes, uint64_t attribute = runtime,
			     UINT32 type = EfiRuntimeServicesCode, uint64_t virtual_start = 0)
{
	return {type, start, virtual_start, bytes / 4096, attribute};
}

struct layout_case {
	const char *name;
	// A start on a 2 MiB boundary with at least 2 MiB of length raises the base to the next 2 MiB;
	// any other region raises it to the next 64 KiB. After 516 MiB + 16 KiB, the 2 MiB region at
	// 0x48600000 therefore goes to 518 MiB.
	uint64_t start;
	uint64_t size;
	// Keeps the offset of start within its 64 KiB frame. 0x49003000 is 12 KiB into its frame and
	// the base, 524 MiB + 60 KiB, rounds up to 524 MiB + 64 KiB, which gives 524 MiB + 76 KiB.
	uint64_t virtual_start;
	uint64_t base_after; // where the next region's layout starts
};

// The layout runs through the whole table in order: each row's virtual
// address depends on the rows before it.
const layout_case layout_cases[] = {
	{"2 MiB-aligned, 4 MiB: 2 MiB alignment", 0x48000000, 4 * MiB, 512 * MiB, 516 * MiB},
	{"4 KiB past 64 KiB: keeps its low bits", 0x48410000 + 4 * KiB, 12 * KiB,
	 516 * MiB + 4 * KiB, 516 * MiB + 16 * KiB},
	{"2 MiB-aligned, 2 MiB", 0x48600000, 2 * MiB, 518 * MiB, 520 * MiB},
	{"1 MiB boundary, not 2 MiB: 64 KiB alignment", 0x48900000, 64 * KiB, 520 * MiB,
	 520 * MiB + 64 * KiB},
	{"2 MiB long but not 2 MiB-aligned", 0x48a10000, 2 * MiB, 520 * MiB + 64 * KiB,
	 522 * MiB + 64 * KiB},
	{"2 MiB-aligned but shorter than 2 MiB", 0x48e00000, 2 * MiB - 4 * KiB,
	 522 * MiB + 64 * KiB, 524 * MiB + 60 * KiB},
	{"12 KiB into its frame, base rounded up to 64 KiB", 0x49003000, 4 * KiB,
	 524 * MiB + 76 * KiB, 524 * MiB + 80 * KiB},
	{"2 MiB-aligned, 2 MiB, after an unaligned base", 0x49200000, 2 * MiB, 526 * MiB,
	 528 * MiB},
};

class runtime_layout : public firmware_test {};

TEST_F(runtime_layout, lays_regions_out_in_map_order_with_their_alignment)
{
	std::vector<EFI_MEMORY_DESCRIPTOR> descriptors;
	for (const layout_case &c : layout_cases)
		descriptors.push_back(region(c.start, c.size));
	test_map map(40, descriptors);
	std::vector<uint8_t> copy(map.size());
	// A nonzero start shows that the count is set by the call and not added to.
	uint32_t count = 99;
	assign_runtime_virtual_addresses(map.first(), map.size(), 40,
					 reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(copy.data()),
					 copy.size(), &count);
	ASSERT_EQ(count, std::size(layout_cases));
	for (size_t i = 0; i < std::size(layout_cases); i++) {
		SCOPED_TRACE(layout_cases[i].name);
		EXPECT_EQ(map.at(i).VirtualStart, layout_cases[i].virtual_start);
		EFI_MEMORY_DESCRIPTOR copied;
		std::memcpy(&copied, &copy[i * 40], sizeof(copied));
		// The map is compared as it stands after the call, so the copy must carry the newly
		// assigned address too.
		EXPECT_EQ(std::memcmp(&copied, &map.bytes[i * 40], 40), 0);
	}
	// The base after the last region: one more region shows it.
	descriptors.push_back(region(0x49600000, 64 * KiB));
	// The added region is shorter than 2 MiB and so needs only 64 KiB alignment. The base of 528
	// MiB already has that, so the address shows the base without further rounding.
	test_map longer(40, descriptors);
	std::vector<uint8_t> longer_copy(longer.size());
	assign_runtime_virtual_addresses(longer.first(), longer.size(), 40,
					 reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(longer_copy.data()),
					 longer_copy.size(), &count);
	EXPECT_EQ(longer.at(descriptors.size() - 1).VirtualStart,
		  layout_cases[std::size(layout_cases) - 1].base_after);
}

TEST_F(runtime_layout, each_run_starts_afresh_at_512_MiB)
{
	test_map map(40, {region(0x48000000, 4 * MiB)});
	std::vector<uint8_t> copy(map.size());
	uint32_t count;
	// The second run gets a map that already holds virtual addresses. A base kept between calls
	// would put the region at 516 MiB this time.
	for (int run = 0; run < 2; run++) {
		assign_runtime_virtual_addresses(map.first(), map.size(), 40,
						 reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(copy.data()),
						 copy.size(), &count);
		EXPECT_EQ(count, 1u);
		EXPECT_EQ(map.at(0).VirtualStart, 512 * MiB);
	}
}

TEST_F(runtime_layout, leaves_other_descriptors_alone_and_copies_whole_strides)
{
	// 48-byte descriptors: the walk advances by 48 and each copy takes 48.
	test_map map(48, {region(0x40000000, 64 * KiB, EFI_MEMORY_WB, EfiConventionalMemory, 0x777),
			  region(0x48000000, 4 * MiB),
			  region(0x48400000, 8 * KiB, EFI_MEMORY_WB, EfiBootServicesData, 0x888),
			  region(0x48600000, 64 * KiB, runtime, EfiRuntimeServicesData)});
	// Taken before the call because the walk writes into the map itself.
	std::vector<uint8_t> before = map.bytes;
	std::vector<uint8_t> copy(map.size(), 0x55);
	uint32_t count;
	assign_runtime_virtual_addresses(map.first(), map.size(), 48,
					 reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(copy.data()),
					 copy.size(), &count);
	ASSERT_EQ(count, 2u);
	// Offsets 0 and 96 are the two regions without the runtime bit; their preset 0x777 and 0x888
	// would reveal any write to VirtualStart.
	EXPECT_EQ(std::memcmp(&map.bytes[0], &before[0], 48), 0);
	EXPECT_EQ(std::memcmp(&map.bytes[96], &before[96], 48), 0);
	EXPECT_EQ(map.at(1).VirtualStart, 512 * MiB);
	// 512 MiB plus the 4 MiB of the first runtime region: the 8 KiB region between them takes no
	// virtual space.
	EXPECT_EQ(map.at(3).VirtualStart, 516 * MiB);
	// The copy is packed: descriptors 1 and 3, at offsets 48 and 144, land at 0 and 48 with their
	// marker tails.
	EXPECT_EQ(std::memcmp(&copy[0], &map.bytes[48], 48), 0);
	EXPECT_EQ(std::memcmp(&copy[48], &map.bytes[144], 48), 0);
	// Nothing past the two copies is written.
	for (size_t i = 96; i < copy.size(); i++)
		ASSERT_EQ(copy[i], 0x55) << "byte " << i;
}

TEST_F(runtime_layout, without_runtime_regions_copies_nothing)
{
	test_map map(40, {region(0x40000000, 64 * KiB, EFI_MEMORY_WB, EfiConventionalMemory)});
	std::vector<uint8_t> copy(map.size(), 0x55);
	uint32_t count = 7;
	assign_runtime_virtual_addresses(map.first(), map.size(), 40,
					 reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(copy.data()),
					 copy.size(), &count);
	EXPECT_EQ(count, 0u);
	EXPECT_EQ(copy, std::vector<uint8_t>(map.size(), 0x55));
}

TEST_F(runtime_layout, novamap_only_mirrors_physical_addresses)
{
	opt_novamap = 1;
	test_map map(40, {region(0x48000000, 4 * MiB, runtime, EfiRuntimeServicesCode, 0x1234),
			  region(0x40000000, 64 * KiB, EFI_MEMORY_WB, EfiConventionalMemory, 0x999),
			  region(0x48410000 + 4 * KiB, 12 * KiB, runtime, EfiRuntimeServicesData, 1)});
	uint32_t count = 7;
	// With novamap no copy is made, so a null buffer of size 0 is valid here, yet the count is
	// still written and the preset 0x1234 and 1 are replaced.
	assign_runtime_virtual_addresses(map.first(), map.size(), 40, nullptr, 0, &count);
	EXPECT_EQ(count, 0u);
	EXPECT_EQ(map.at(0).VirtualStart, 0x48000000u);
	EXPECT_EQ(map.at(1).VirtualStart, 0x999u);
	EXPECT_EQ(map.at(2).VirtualStart, 0x48410000u + 4 * KiB);
}

TEST_F(runtime_layout, a_full_copy_takes_no_more_and_the_rest_keep_physical_addresses)
{
	// Room for two descriptors, three runtime regions in the final map.
	test_map map(40, {region(0x48000000, 4 * MiB), region(0x48600000, 64 * KiB),
			  region(0x48800000, 64 * KiB)});
	// Two descriptors of room plus 40 guard bytes; the call is told of 80 bytes only, so a third
	// copy would show up in the guard.
	std::vector<uint8_t> copy(80 + 40, 0x55);
	uint32_t count;
	assign_runtime_virtual_addresses(map.first(), map.size(), 40,
					 reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(copy.data()), 80,
					 &count);
	EXPECT_EQ(count, 2u);
	EXPECT_EQ(map.at(0).VirtualStart, 512 * MiB);
	EXPECT_EQ(map.at(1).VirtualStart, 516 * MiB);
	// A region that did not fit is not in the map the firmware will receive, so it gets no address
	// from the layout and does not advance the base.
	EXPECT_EQ(map.at(2).VirtualStart, 0x48800000u);
	for (size_t i = 80; i < copy.size(); i++)
		ASSERT_EQ(copy[i], 0x55) << "byte " << i;
}

class runtime_buffer : public firmware_test {};

TEST_F(runtime_buffer, holds_the_whole_map_as_the_probe_reports_it)
{
	EFI_MEMORY_DESCRIPTOR *copy = nullptr;
	uint32_t size = 0, descriptor_size = 0, descriptor_version = 0;
	ASSERT_EQ(allocate_runtime_map_buffer(&copy, &size, &descriptor_size, &descriptor_version),
		  EFI_SUCCESS);
	EXPECT_EQ(descriptor_size, 48u);
	EXPECT_EQ(descriptor_version, EFI_MEMORY_DESCRIPTOR_VERSION);
	std::vector<simfw::call_record> probes = fw.calls_of(simfw::service::GetMemoryMap);
	ASSERT_EQ(probes.size(), 1u);
	// The probe offers no room at all, so the firmware can only answer with the size it needs.
	EXPECT_EQ(probes[0].args[0], 0u);
	EXPECT_EQ(probes[0].args[1], 0u);
	EXPECT_EQ(size, probes[0].out);
	ASSERT_TRUE(fw.is_live_pool(copy));
	EXPECT_EQ(fw.pool_type(copy), EfiLoaderData);
	std::vector<simfw::call_record> pools = fw.calls_of(simfw::service::AllocatePool);
	ASSERT_EQ(pools.size(), 1u);
	EXPECT_EQ(pools[0].args[1], size);
}

struct buffer_failure {
	const char *name;
	simfw::service which;
	EFI_STATUS injected;
	// Both probe failures come back as EFI_LOAD_ERROR whatever was injected, and success counts as
	// one since a call with size 0 should report a buffer that is too small. The pool's own status
	// is passed on.
	EFI_STATUS returned;
};

const buffer_failure buffer_failures[] = {
	{"probe succeeds", simfw::service::GetMemoryMap, EFI_SUCCESS, EFI_LOAD_ERROR},
	{"probe fails otherwise", simfw::service::GetMemoryMap, EFI_DEVICE_ERROR, EFI_LOAD_ERROR},
	{"pool refused", simfw::service::AllocatePool, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
};

TEST_F(runtime_buffer, failures_hold_nothing_and_write_no_output)
{
	for (const buffer_failure &f : buffer_failures) {
		SCOPED_TRACE(f.name);
		// Calls are numbered from the start of the test, so one more than the count so far hits
		// the next call, whatever earlier rows did.
		fw.fail_call(f.which, fw.calls(f.which) + 1, f.injected);
		EFI_MEMORY_DESCRIPTOR *copy = nullptr;
		uint32_t size = 0, descriptor_size, descriptor_version;
		EXPECT_EQ(allocate_runtime_map_buffer(&copy, &size, &descriptor_size,
						      &descriptor_version),
			  f.returned);
		EXPECT_EQ(copy, nullptr);
		EXPECT_EQ(size, 0u);
		EXPECT_EQ(fw.outstanding_pools(), baseline_pools);
	}
}

class virtual_map : public firmware_test {
public:
	// A published-looking record in firmware memory over the map's bytes.
	memory_map_record *record_of(const test_map &map)
	{
		// The map's bytes follow the header directly, which is where descriptors must begin for
		// at() to find them.
		std::vector<uint8_t> bytes(sizeof(memory_map_record));
		bytes.insert(bytes.end(), map.bytes.begin(), map.bytes.end());
		memory_map_record *record = static_cast<memory_map_record *>(firmware_copy(bytes));
		record->memory_map_size = map.size();
		record->descriptor_size = map.stride;
		record->descriptor_version = 1;
		record->map_key = 5;
		record->capacity = map.size();
		return record;
	}
	EFI_MEMORY_DESCRIPTOR at(const memory_map_record *record, size_t i)
	{
		EFI_MEMORY_DESCRIPTOR d;
		std::memcpy(&d, record->descriptors + i * record->descriptor_size, sizeof(d));
		return d;
	}
};

TEST_F(virtual_map, passes_the_copy_and_leaves_the_published_map_on_success)
{
	// SetVirtualAddressMap belongs after ExitBootServices, so the fixture is put into that state
	// first.
	boot_services_gone = true;
	test_map map(48, {region(0x48000000, 4 * MiB), region(0x40000000, 64 * KiB, EFI_MEMORY_WB,
								EfiConventionalMemory, 0x999),
			  region(0x48600000, 64 * KiB)});
	memory_map_record *record = record_of(map);
	std::vector<uint8_t> copy(map.size());
	uint32_t count;
	assign_runtime_virtual_addresses(reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(record->descriptors),
					 record->memory_map_size, 48,
					 reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(copy.data()),
					 copy.size(), &count);
	// Taken between the two calls: assigning changes the published map, applying must not when the
	// firmware accepts.
	std::vector<uint8_t> published_before(record->descriptors,
					      record->descriptors + record->memory_map_size);
	apply_virtual_address_map(reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(copy.data()), count, 48,
				  1, record);
	ASSERT_EQ(virtual_map_calls.size(), 1u);
	const virtual_map_call &call = virtual_map_calls[0];
	// Two copied descriptors of 48 bytes make 96, not the 144 bytes of the whole buffer.
	EXPECT_EQ(call.map_size, 2u * 48);
	EXPECT_EQ(call.descriptor_size, 48u);
	EXPECT_EQ(call.descriptor_version, 1u);
	EXPECT_EQ(call.map, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(copy.data()));
	ASSERT_EQ(call.descriptors.size(), 2u);
	EXPECT_EQ(call.descriptors[0].VirtualStart, at(record, 0).VirtualStart);
	// The second copied entry belongs to record descriptor 2, because descriptor 1 is conventional
	// memory and was skipped.
	EXPECT_EQ(call.descriptors[1].VirtualStart, at(record, 2).VirtualStart);
	EXPECT_EQ(std::vector<uint8_t>(record->descriptors,
				       record->descriptors + record->memory_map_size),
		  published_before);
}

TEST_F(virtual_map, a_refused_map_marks_every_published_runtime_region_unmapped)
{
	boot_services_gone = true;
	virtual_map_result = EFI_INVALID_PARAMETER;
	test_map map(48, {region(0x48000000, 4 * MiB), region(0x40000000, 64 * KiB, EFI_MEMORY_WB,
								EfiConventionalMemory, 0x999),
			  region(0x48600000, 64 * KiB, runtime, EfiRuntimeServicesData)});
	memory_map_record *record = record_of(map);
	std::vector<uint8_t> copy(map.size());
	uint32_t count;
	assign_runtime_virtual_addresses(reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(record->descriptors),
					 record->memory_map_size, 48,
					 reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(copy.data()),
					 copy.size(), &count);
	std::vector<uint8_t> copy_before = copy;
	apply_virtual_address_map(reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(copy.data()), count, 48,
				  1, record);
	// All ones replaces the assigned address in runtime descriptors only; the conventional region
	// keeps its 0x999 and the copy is untouched.
	EXPECT_EQ(at(record, 0).VirtualStart, ~0ull);
	EXPECT_EQ(at(record, 1).VirtualStart, 0x999u);
	EXPECT_EQ(at(record, 2).VirtualStart, ~0ull);
	EXPECT_EQ(copy, copy_before);
	// Nothing may be printed here, as the firmware console goes away with boot services.
	EXPECT_EQ(console_lines(), std::vector<std::string>{});
}

TEST_F(virtual_map, an_empty_copy_is_passed_with_size_0)
{
	boot_services_gone = true;
	test_map map(40, {region(0x40000000, 64 * KiB, EFI_MEMORY_WB, EfiConventionalMemory)});
	memory_map_record *record = record_of(map);
	std::vector<uint8_t> copy(map.size());
	// A count of 0 does not skip the firmware call; the size passed is 0 * 40 although the buffer
	// itself holds 40 bytes.
	apply_virtual_address_map(reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(copy.data()), 0, 40, 1,
				  record);
	ASSERT_EQ(virtual_map_calls.size(), 1u);
	EXPECT_EQ(virtual_map_calls[0].map_size, 0u);
}

} // namespace
} // namespace tree_exit_test
