// The memory-map fetch, pages below a limit, their release, and the
// configuration-table look-up, against the simulated firmware.
#include "memory_map.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config_table.h"
#include "firmware_memory.h"
#include "simfw.h"
#include "system_table.h"

namespace {

using simfw::service;

constexpr EFI_GUID some_guid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from some_guid in the last byte only, so a look-up that compares less than the whole
// GUID mixes them up.
constexpr EFI_GUID other_guid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 9}};

// Adds exactly count descriptors to the map: one-page regions of the
// firmware's own, of alternating types, from the start of the first free
// region up.
void grow_map(simfw::firmware &fw, uint32_t count)
{
	// Picked before anything is reserved, because each reservation changes the map. The first free
	// region must be at least count pages long. Alternating the types keeps neighbouring pages
	// from being described by one descriptor.
	uint64_t address = 0;
	for (const EFI_MEMORY_DESCRIPTOR &d : fw.memory_map()) {
		if (d.Type == EfiConventionalMemory) {
			address = d.PhysicalStart;
			break;
		}
	}
	for (uint32_t i = 0; i < count; i++, address += EFI_PAGE_SIZE)
		ASSERT_TRUE(fw.reserve(address, 1, i % 2 ? EfiUnusableMemory : EfiReservedMemoryType));
}

const EFI_MEMORY_DESCRIPTOR &descriptor(const memory_map_record *record, uint32_t i)
{
	// Steps by the size the firmware reported, 48 here, which is larger than the structure itself;
	// ordinary array indexing would drift away from the second entry on.
	return *reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(record->descriptors +
							       i * record->descriptor_size);
}

TEST(FetchMemoryMap, PlainRecordHoldsTheCurrentMap)
{
	simfw::firmware fw;
	memory_map_record *record = nullptr;
	ASSERT_EQ(fetch_memory_map(&record, false), EFI_SUCCESS);
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(fw.pool_type(record), EfiLoaderData);
	EXPECT_EQ(fw.config_table_count(), 0u);

	// The map as it was after the record's own pool was taken.
	std::vector<EFI_MEMORY_DESCRIPTOR> map = fw.memory_map();
	EXPECT_EQ(record->descriptor_size, 48u);
	EXPECT_EQ(record->descriptor_version, 1u);
	EXPECT_EQ(record->memory_map_size, map.size() * 48);
	// ExitBootServices accepts only the key of the current map, so the record must be filled after
	// its own pool was allocated.
	EXPECT_EQ(record->map_key, fw.map_key());
	for (uint32_t i = 0; i < map.size(); i++) {
		EXPECT_EQ(descriptor(record, i).Type, map[i].Type);
		EXPECT_EQ(descriptor(record, i).PhysicalStart, map[i].PhysicalStart);
		EXPECT_EQ(descriptor(record, i).NumberOfPages, map[i].NumberOfPages);
	}

	// Capacity: the probe's size plus 32 descriptors; the pool is 24 more.
	uint64_t probed = fw.calls_of(service::GetMemoryMap)[0].out;
	// The spare room is 32 * 48 = 1536 bytes. It absorbs descriptors added after the probe,
	// including the one that the record's own allocation can cause.
	EXPECT_EQ(record->capacity, probed + 32 * 48);
	EXPECT_EQ(fw.calls_of(service::AllocatePool)[0].args[1], record->capacity + 24);
	EXPECT_EQ(fw.calls_of(service::GetMemoryMap)[1].args[0], record->capacity);
	// On success the caller owns the record and returns it with FreePool.
	system_table_pointer->BootServices->FreePool(record);
	EXPECT_EQ(fw.outstanding_pools(), 0u);
}

TEST(FetchMemoryMap, InstalledRecordIsPublishedBeforeItIsFilled)
{
	simfw::firmware fw;
	// When the fill runs, the table must already point at the record.
	void *published_at_fill = nullptr;
	// The first GetMemoryMap call is the size probe and the second the fill, so the hook sees the
	// state between publishing and filling.
	fw.on_call(service::GetMemoryMap, 2, [&] { published_at_fill = fw.config_table(MEMORY_MAP_RECORD_GUID); });
	memory_map_record *record = nullptr;
	ASSERT_EQ(fetch_memory_map(&record, true), EFI_SUCCESS);
	EXPECT_EQ(published_at_fill, record);
	// An installed record outlives the stub's own use, so it lies in memory that an operating
	// system keeps until it has read the tables.
	EXPECT_EQ(fw.pool_type(record), EfiACPIReclaimMemory);
	EXPECT_EQ(find_config_table(MEMORY_MAP_RECORD_GUID), record);
	EXPECT_EQ(fw.outstanding_pools(), 1u);
}

TEST(FetchMemoryMap, MapMayGrowBy32DescriptorsBetweenProbeAndFill)
{
	for (uint32_t growth : {31u, 32u}) {
		SCOPED_TRACE(growth);
		simfw::firmware fw;
		// The record's pool adds one descriptor of its own.
		fw.on_call(service::GetMemoryMap, 2, [&] { grow_map(fw, growth - 1); });
		memory_map_record *record = nullptr;
		ASSERT_EQ(fetch_memory_map(&record, true), EFI_SUCCESS);
		EXPECT_EQ(record->memory_map_size, record->capacity - (32 - growth) * 48);
	}
}

TEST(FetchMemoryMap, FailuresUndoWhatWasDone)
{
	struct failure_case {
		const char *name;
		bool install;
		service failing;
		uint32_t nth;
		EFI_STATUS injected;
		EFI_STATUS result;
		uint32_t install_calls; // InstallConfigurationTable calls made
	};
	// The probe is meant to fail for lack of room, so success is as wrong as another error, and
	// both give EFI_LOAD_ERROR. Later failures return their own status. A failed fill of an
	// installed record makes two InstallConfigurationTable calls, one to publish it and one to
	// withdraw it; a refused installation leaves nothing to withdraw.
	const failure_case cases[] = {
		{"probe succeeds", false, service::GetMemoryMap, 1, EFI_SUCCESS, EFI_LOAD_ERROR, 0},
		{"probe fails", true, service::GetMemoryMap, 1, EFI_DEVICE_ERROR, EFI_LOAD_ERROR, 0},
		{"pool refused", true, service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, 0},
		{"install refused", true, service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES,
		 EFI_OUT_OF_RESOURCES, 1},
		{"fill fails, plain", false, service::GetMemoryMap, 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, 0},
		{"fill fails, installed", true, service::GetMemoryMap, 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, 2},
	};
	for (const failure_case &c : cases) {
		SCOPED_TRACE(c.name);
		simfw::firmware fw;
		fw.fail_call(c.failing, c.nth, c.injected);
		// An arbitrary value that is never followed: it shows that the caller's pointer is not
		// written on failure.
		memory_map_record *record = reinterpret_cast<memory_map_record *>(0x1234);
		EXPECT_EQ(fetch_memory_map(&record, c.install), c.result);
		EXPECT_EQ(record, reinterpret_cast<memory_map_record *>(0x1234));
		EXPECT_EQ(fw.outstanding_pools(), 0u);
		EXPECT_EQ(fw.config_table_count(), 0u);
		EXPECT_EQ(fw.calls(service::InstallConfigurationTable), c.install_calls);
	}
}

TEST(FetchMemoryMap, MapGrownByMoreThan32IsRemovedBeforeTheRecordIsFreed)
{
	simfw::firmware fw;
	// 32 new descriptors and the one for the record's pool make 33, one more than the spare room.
	fw.on_call(service::GetMemoryMap, 2, [&] { grow_map(fw, 32); });
	// When the record is freed, it must no longer be published.
	bool published_at_free = true;
	fw.on_call(service::FreePool, 1, [&] { published_at_free = fw.config_table(MEMORY_MAP_RECORD_GUID) != nullptr; });
	memory_map_record *record = nullptr;
	EXPECT_EQ(fetch_memory_map(&record, true), EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(record, nullptr);
	EXPECT_FALSE(published_at_free);
	EXPECT_EQ(fw.outstanding_pools(), 0u);
	EXPECT_EQ(fw.config_table_count(), 0u);
}

TEST(FetchMemoryMap, AFailedFillKeepsARecordThatCouldNotBeWithdrawn)
{
	simfw::firmware fw;
	fw.fail_call(service::GetMemoryMap, 2, EFI_DEVICE_ERROR);
	// The second installation call is the withdrawal. When it fails too, the caller still gets the
	// status of the fill.
	fw.fail_call(service::InstallConfigurationTable, 2, EFI_DEVICE_ERROR);
	memory_map_record *record = nullptr;
	EXPECT_EQ(fetch_memory_map(&record, true), EFI_DEVICE_ERROR);
	EXPECT_EQ(record, nullptr);
	// Still published, so still allocated: never a table at freed memory.
	void *published = fw.config_table(MEMORY_MAP_RECORD_GUID);
	ASSERT_NE(published, nullptr);
	EXPECT_TRUE(fw.is_live_pool(published));
	EXPECT_EQ(fw.outstanding_pools(), 1u);
	EXPECT_EQ(fw.calls(service::FreePool), 0u);
}

TEST(AllocatePagesBelow, PagesAndCeiling)
{
	struct page_case {
		uint32_t size;
		uint32_t highest;
		uint64_t pages;
		uint64_t ceiling;
	};
	// The ceiling is the last address of the highest page that lies wholly within the limit. For
	// 0x50000ffe, adding 1 and rounding down to a page gives 0x50000000, so the ceiling is
	// 0x4fffffff; 0x50000fff ends a page and stays. Sizes round up to pages, and 0xfffff001 must
	// give 0x100000 of them, which needs more than 32-bit arithmetic.
	const page_case cases[] = {
		{1, 0xffffffff, 1, 0xffffffff},
		{4096, 0xffffffff, 1, 0xffffffff},
		{4097, 0xffffffff, 2, 0xffffffff},
		{0x200000, 0x4fffffff, 512, 0x4fffffff},
		{1, 0x4fffffff, 1, 0x4fffffff},
		{1, 0x50000000, 1, 0x4fffffff},
		{1, 0x50000ffe, 1, 0x4fffffff},
		{1, 0x50000fff, 1, 0x50000fff},
		{0xfffff001, 0xffffffff, 0x100000, 0xffffffff},
	};
	for (const page_case &c : cases) {
		SCOPED_TRACE(c.size);
		simfw::firmware fw;
		uint32_t address = 0;
		EFI_STATUS status = allocate_pages_below(c.size, &address, c.highest);
		std::vector<simfw::call_record> calls = fw.calls_of(service::AllocatePages);
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].args[0], AllocateMaxAddress);
		EXPECT_EQ(calls[0].args[1], EfiLoaderData);
		EXPECT_EQ(calls[0].args[2], c.pages);
		EXPECT_EQ(calls[0].args[3], c.ceiling);
		// The request for 4 GiB is there for its page count; the simulated RAM cannot satisfy it.
		if (c.pages * EFI_PAGE_SIZE > fw.ram_end() - fw.ram_start()) {
			EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
			continue;
		}
		ASSERT_EQ(status, EFI_SUCCESS);
		EXPECT_EQ(address, calls[0].out);
		// The last byte of the block, not just its first, has to lie at or below the ceiling.
		EXPECT_LE(address + c.pages * EFI_PAGE_SIZE - 1, c.ceiling);
		EXPECT_EQ(fw.outstanding_pages(), c.pages);
	}
}

TEST(AllocatePagesBelow, FailureLeavesTheAddressAlone)
{
	simfw::firmware fw;
	fw.fail_call(service::AllocatePages, 1, EFI_OUT_OF_RESOURCES);
	uint32_t address = 0xabcd;
	EXPECT_EQ(allocate_pages_below(4096, &address, 0xffffffff), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(address, 0xabcdu);
	// Below the RAM's start nothing can be had.
	EXPECT_EQ(allocate_pages_below(4096, &address, 0x3fffffff), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(address, 0xabcdu);
}

TEST(ReleasePages, WholePagesBySize)
{
	struct release_case {
		uint32_t size;
		uint64_t pages;
	};
	// The last size rounds up past 32 bits: 0xffffffff + 0xfff would wrap there, yet 0x100000
	// pages are expected.
	const release_case cases[] = {{4096, 1}, {4097, 2}, {8193, 3}, {1, 1}, {0xffffffff, 0x100000}};
	for (const release_case &c : cases) {
		SCOPED_TRACE(c.size);
		simfw::firmware fw;
		// Nothing was allocated at this address, so the firmware refuses and its status is passed
		// on. The arguments of the call are what matters here.
		EXPECT_EQ(release_pages(c.size, 0x50000000), EFI_NOT_FOUND);
		std::vector<simfw::call_record> calls = fw.calls_of(service::FreePages);
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].args[0], 0x50000000u);
		EXPECT_EQ(calls[0].args[1], c.pages);
	}
}

TEST(ReleasePages, GivesBackWhatWasAllocated)
{
	simfw::firmware fw;
	// A size of 0 succeeds without calling the firmware, whatever the address.
	EXPECT_EQ(release_pages(0, 0x50000000), EFI_SUCCESS);
	EXPECT_EQ(fw.calls(service::FreePages), 0u);
	uint32_t address;
	ASSERT_EQ(allocate_pages_below(10000, &address, 0xffffffff), EFI_SUCCESS);
	EXPECT_EQ(fw.outstanding_pages(), 3u);
	// Needs the same size as the allocation: 10000 bytes round up to 3 pages both times.
	EXPECT_EQ(release_pages(10000, address), EFI_SUCCESS);
	EXPECT_EQ(fw.outstanding_pages(), 0u);
}

TEST(FindConfigTable, FirstMatchOrNone)
{
	simfw::firmware fw;
	EXPECT_EQ(find_config_table(some_guid), nullptr);
	// Only their addresses are used, as three distinct table pointers.
	int first = 0, second = 0, other = 0;
	fw.install_config_table(other_guid, &other);
	fw.install_config_table(some_guid, &first);
	EXPECT_EQ(find_config_table(some_guid), &first);
	EXPECT_EQ(find_config_table(other_guid), &other);
	// Two entries of one GUID, which a firmware should not have: the first
	// one counts.
	EFI_SYSTEM_TABLE *system = fw.system_table();
	// Appended straight to the array, so that a second entry with the same GUID exists.
	system->ConfigurationTable[system->NumberOfTableEntries++] = {some_guid, &second};
	EXPECT_EQ(find_config_table(some_guid), &first);
	// The count is read as signed: a negative one finds nothing.
	system->NumberOfTableEntries = 0x80000000u;
	EXPECT_EQ(find_config_table(other_guid), nullptr);
	// Puts the true count back: two installed entries and the appended one.
	system->NumberOfTableEntries = 3;
}

} // namespace
