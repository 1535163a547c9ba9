// The simulated firmware itself, where the stub's tests rely on it: real
// memory below 4 GiB, its accounting, the map it reports, and injection.
#include "simfw.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sanitizer.h"
#include "system_table.h"

namespace {

using simfw::service;

// Checks the simulated firmware by calling its services through the system table, as a UEFI
// program would, and then asking the firmware object what it recorded. Each test builds its own
// firmware, so memory, call counts, handles and variables start afresh. The tests cover the memory
// map and pools, injected failures, configuration tables, the exit from boot services,
// measurements, protocol lookup and variables. Many steps depend on the ones before, because a
// refused call must leave the earlier state unchanged.
TEST(SimulatedFirmware, TablesAndMemoryLieBelow4GiB)
{
	simfw::firmware fw;
	EFI_SYSTEM_TABLE *system = fw.system_table();
	// Constructing the firmware also sets the global pointer through which the code under test
	// reaches its services.
	EXPECT_EQ(system_table_pointer, system);
	EXPECT_EQ(system->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
	EXPECT_LT(reinterpret_cast<uintptr_t>(system), 0x100000000u);
	EXPECT_LT(reinterpret_cast<uintptr_t>(system->BootServices), 0x100000000u);

	void *pool;
	ASSERT_EQ(system->BootServices->AllocatePool(EfiLoaderData, 100, &pool), EFI_SUCCESS);
	EXPECT_LT(reinterpret_cast<uintptr_t>(pool) + 100, fw.ram_end());
	// Writing the whole pool shows that the returned address is memory the host process can use
	// directly, not just a number.
	std::memset(pool, 0, 100);
	EFI_PHYSICAL_ADDRESS pages = 0;
	ASSERT_EQ(system->BootServices->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &pages),
		  EFI_SUCCESS);
	std::memset(reinterpret_cast<void *>(pages), 0, 2 * EFI_PAGE_SIZE);
	// Pools and pages are counted apart: the 100-byte pool adds nothing to the page count.
	EXPECT_EQ(fw.outstanding_pools(), 1u);
	EXPECT_EQ(fw.outstanding_pages(), 2u);
}

TEST(SimulatedFirmware, MapCoversRamAndFollowsAllocations)
{
	simfw::firmware fw;
	// Walks the map and expects each region to start where the previous one ended, so a gap or
	// overlap fails here. Together with a sum equal to the RAM size, this shows that the map
	// reaches exactly from start to end.
	auto total = [&] {
		uint64_t pages = 0;
		uint64_t next = fw.ram_start();
		for (const EFI_MEMORY_DESCRIPTOR &d : fw.memory_map()) {
			EXPECT_EQ(d.PhysicalStart, next);
			next = d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE;
			pages += d.NumberOfPages;
		}
		return pages;
	};
	uint64_t ram_pages = (fw.ram_end() - fw.ram_start()) / EFI_PAGE_SIZE;
	EXPECT_EQ(total(), ram_pages);
	size_t before = fw.memory_map().size();
	// Kept to show later that an allocation makes an earlier key stale.
	UINTN key = fw.map_key();

	EFI_BOOT_SERVICES *boot = fw.system_table()->BootServices;
	// 1 MiB above the start lies inside a free region, so taking pages there leaves free memory on
	// both sides.
	EFI_PHYSICAL_ADDRESS at = fw.ram_start() + 0x100000;
	ASSERT_EQ(boot->AllocatePages(AllocateAddress, EfiLoaderCode, 4, &at), EFI_SUCCESS);
	// One free region becomes three: free, the four loader code pages, free. That is two
	// descriptors more.
	EXPECT_EQ(fw.memory_map().size(), before + 2);
	EXPECT_NE(fw.map_key(), key);
	EXPECT_EQ(total(), ram_pages);
	// The same pages cannot be had twice; freeing part of them is allowed.
	EXPECT_EQ(boot->AllocatePages(AllocateAddress, EfiLoaderData, 1, &at), EFI_NOT_FOUND);
	// Gives back the last three of the four pages, so one stays outstanding.
	EXPECT_EQ(boot->FreePages(at + EFI_PAGE_SIZE, 3), EFI_SUCCESS);
	EXPECT_EQ(fw.outstanding_pages(), 1u);
	// This page has just been freed, so a second release is refused.
	EXPECT_EQ(boot->FreePages(at + EFI_PAGE_SIZE, 1), EFI_NOT_FOUND);
	EXPECT_EQ(boot->FreePages(at, 1), EFI_SUCCESS);
	// Freed pages merge with their free neighbours again; without that the map would stay
	// fragmented and the count would not return.
	EXPECT_EQ(fw.memory_map().size(), before);

	// Memory below a limit comes from the top of what lies below it.
	EFI_PHYSICAL_ADDRESS below = 0x47ffffff;
	// The limit is the highest address the allocation may include, and the variable is overwritten
	// with the result. The page from 0x47fff000 to 0x47ffffff just fits.
	ASSERT_EQ(boot->AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &below), EFI_SUCCESS);
	EXPECT_EQ(below, 0x47fff000u);
}

TEST(SimulatedFirmware, PoolsAreTrackedAndFreedOnce)
{
	simfw::firmware fw;
	EFI_BOOT_SERVICES *boot = fw.system_table()->BootServices;
	void *a, *b;
	ASSERT_EQ(boot->AllocatePool(EfiLoaderData, 10, &a), EFI_SUCCESS);
	ASSERT_EQ(boot->AllocatePool(EfiACPIReclaimMemory, 5000, &b), EFI_SUCCESS);
	EXPECT_EQ(fw.outstanding_pools(), 2u);
	// The requested sizes are summed without rounding: 10 + 5000.
	EXPECT_EQ(fw.outstanding_pool_bytes(), 5010u);
	EXPECT_EQ(fw.pool_type(b), EfiACPIReclaimMemory);
	// UEFI promises pool memory aligned to 8 bytes.
	EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
	EXPECT_EQ(boot->FreePool(a), EFI_SUCCESS);
	EXPECT_EQ(boot->FreePool(a), EFI_INVALID_PARAMETER);
	// Only the start address of a pool identifies it; a pointer inside a live one is refused.
	EXPECT_EQ(boot->FreePool(static_cast<char *>(b) + 8), EFI_INVALID_PARAMETER);
	// Neither refused release changed the count, so b is still held.
	EXPECT_EQ(fw.outstanding_pools(), 1u);
}

// Under AddressSanitizer the firmware's RAM is poisoned wherever it is not
// handed out, so that the sanitizer reports a read past a pool or into freed
// memory where it happens. The plain build has nothing to check here.
TEST(SimulatedFirmware, MemoryNotHandedOutIsPoisoned)
{
#if defined(SIMFW_ASAN)
	simfw::firmware fw;
	EFI_BOOT_SERVICES *boot = fw.system_table()->BootServices;
	// Asks the sanitizer about an address without reading it, since a read of poisoned memory
	// would end the test with a report.
	auto poisoned = [](uint64_t address) {
		return __asan_address_is_poisoned(reinterpret_cast<void *>(address)) != 0;
	};
	EXPECT_TRUE(poisoned(fw.ram_end() - 1)) << "free memory";
	EXPECT_FALSE(poisoned(fw.ram_start())) << "the firmware's own tables";

	void *pool;
	ASSERT_EQ(boot->AllocatePool(EfiLoaderData, 10, &pool), EFI_SUCCESS);
	// Kept as a number because the address is still examined after the pool is freed.
	uint64_t at = reinterpret_cast<uintptr_t>(pool);
	EXPECT_FALSE(poisoned(at));
	EXPECT_FALSE(poisoned(at + 9));
	// Ten bytes cover offsets 0 to 9. The sanitizer tracks memory in groups of 8 and can mark a
	// group as partly usable, so the limit is exact even though 10 is not a multiple of 8.
	EXPECT_TRUE(poisoned(at + 10)) << "the byte after the pool";
	ASSERT_EQ(boot->FreePool(pool), EFI_SUCCESS);
	EXPECT_TRUE(poisoned(at)) << "a freed pool";

	EFI_PHYSICAL_ADDRESS pages = 0;
	ASSERT_EQ(boot->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &pages), EFI_SUCCESS);
	EXPECT_FALSE(poisoned(pages));
	// The last byte of the second page; checking both ends shows that the whole range was opened,
	// and later closed again.
	EXPECT_FALSE(poisoned(pages + 2 * EFI_PAGE_SIZE - 1));
	ASSERT_EQ(boot->FreePages(pages, 2), EFI_SUCCESS);
	EXPECT_TRUE(poisoned(pages)) << "freed pages";
	EXPECT_TRUE(poisoned(pages + 2 * EFI_PAGE_SIZE - 1)) << "freed pages";
#else
	GTEST_SKIP() << "built without AddressSanitizer";
#endif
}

TEST(SimulatedFirmware, InjectedStatusesAndActions)
{
	simfw::firmware fw;
	EFI_BOOT_SERVICES *boot = fw.system_table()->BootServices;
	// The number counts calls of that service from 1, so the first allocation succeeds and the
	// second is refused.
	fw.fail_call(service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
	int ran = 0;
	// An action runs as part of the chosen call, here the third; the counter shows that it runs
	// neither early nor twice.
	fw.on_call(service::AllocatePool, 3, [&] { ran++; });
	void *pool = nullptr;
	EXPECT_EQ(boot->AllocatePool(EfiLoaderData, 8, &pool), EFI_SUCCESS);
	void *refused = nullptr;
	EXPECT_EQ(boot->AllocatePool(EfiLoaderData, 8, &refused), EFI_OUT_OF_RESOURCES);
	// A refused call does not write its output pointer.
	EXPECT_EQ(refused, nullptr);
	EXPECT_EQ(ran, 0);
	// Overwrites the first pool's address, which is therefore never freed and explains the two
	// outstanding pools below.
	EXPECT_EQ(boot->AllocatePool(EfiLoaderData, 8, &pool), EFI_SUCCESS);
	EXPECT_EQ(ran, 1);
	// The refused call is counted and journaled like the others, so call numbers include failures.
	EXPECT_EQ(fw.calls(service::AllocatePool), 3u);
	EXPECT_EQ(fw.outstanding_pools(), 2u);
	EXPECT_EQ(fw.calls_of(service::AllocatePool)[1].status, EFI_OUT_OF_RESOURCES);

	// Every call of a service, with nth 0.
	fw.fail_call(service::FreePool, 0, EFI_DEVICE_ERROR);
	// The injected status replaces the service's own work: the pool is not released, and the same
	// pointer can be passed again.
	EXPECT_EQ(boot->FreePool(pool), EFI_DEVICE_ERROR);
	EXPECT_EQ(boot->FreePool(pool), EFI_DEVICE_ERROR);
	EXPECT_EQ(fw.outstanding_pools(), 2u);
}

TEST(SimulatedFirmware, ConfigurationTablesInstallReplaceAndRemove)
{
	simfw::firmware fw;
	EFI_BOOT_SERVICES *boot = fw.system_table()->BootServices;
	const EFI_GUID a = {1, 2, 3, {4}};
	const EFI_GUID b = {5, 6, 7, {8}};
	int x, y;
	// A null table means removal, and there is nothing to remove yet.
	EXPECT_EQ(boot->InstallConfigurationTable(&a, nullptr), EFI_NOT_FOUND);
	// Only the addresses of x and y are compared, so their values do not matter.
	EXPECT_EQ(boot->InstallConfigurationTable(&a, &x), EFI_SUCCESS);
	EXPECT_EQ(boot->InstallConfigurationTable(&b, &y), EFI_SUCCESS);
	// Installing under a known GUID replaces the pointer in place, so the count stays at 2.
	EXPECT_EQ(boot->InstallConfigurationTable(&a, &y), EFI_SUCCESS);
	EXPECT_EQ(fw.config_table_count(), 2u);
	EXPECT_EQ(fw.config_table(a), &y);
	// The same call as the first one, now with an entry to remove; b's entry must be unaffected.
	EXPECT_EQ(boot->InstallConfigurationTable(&a, nullptr), EFI_SUCCESS);
	EXPECT_EQ(fw.config_table_count(), 1u);
	EXPECT_EQ(fw.config_table(b), &y);
	EXPECT_EQ(fw.config_table(a), nullptr);
}

// The end of boot services: the exit takes the current key once; the
// virtual map is taken once, after it, and only with every runtime region.
TEST(SimulatedFirmware, ExitTakesTheCurrentKeyAndTheVirtualMapComesOnceAfterIt)
{
	simfw::firmware fw;
	EFI_SYSTEM_TABLE *system = fw.system_table();
	std::vector<EFI_MEMORY_DESCRIPTOR> runtime;
	for (const EFI_MEMORY_DESCRIPTOR &d : fw.memory_map())
		if (d.Attribute & EFI_MEMORY_RUNTIME)
			runtime.push_back(d);
	// The later calls pass exactly one descriptor, so the map must hold a single runtime region.
	ASSERT_EQ(runtime.size(), 1u);
	runtime[0].VirtualStart = 0x20000000;
	UINTN size = sizeof(EFI_MEMORY_DESCRIPTOR);

	// Boot services are still running, so the virtual map is refused whatever it contains.
	EXPECT_EQ(system->RuntimeServices->SetVirtualAddressMap(size, size, 1, runtime.data()), EFI_UNSUPPORTED);
	// A key that is not the current one is refused and boot services stay available, so the caller
	// can retry with the right key.
	EXPECT_EQ(system->BootServices->ExitBootServices(nullptr, fw.map_key() - 1), EFI_INVALID_PARAMETER);
	EXPECT_FALSE(fw.boot_services_exited());
	EXPECT_EQ(system->BootServices->ExitBootServices(nullptr, fw.map_key()), EFI_SUCCESS);
	EXPECT_TRUE(fw.boot_services_exited());
	EXPECT_EQ(fw.journal()[fw.exit_journal_index()].which, service::ExitBootServices);
	EXPECT_EQ(fw.virtual_map(), nullptr);

	// The map is empty, so the runtime region is missing from it. This refusal does not use up the
	// one permitted call, as the next line succeeds.
	EXPECT_EQ(system->RuntimeServices->SetVirtualAddressMap(0, size, 1, nullptr), efi_error_bit | 17)
		<< "EFI_NO_MAPPING: a runtime region without its virtual address";
	EXPECT_EQ(system->RuntimeServices->SetVirtualAddressMap(size, size, 1, runtime.data()), EFI_SUCCESS);
	ASSERT_NE(fw.virtual_map(), nullptr);
	EXPECT_EQ(fw.virtual_map()->at(0).VirtualStart, 0x20000000u);
	// The same valid map is refused the second time.
	EXPECT_EQ(system->RuntimeServices->SetVirtualAddressMap(size, size, 1, runtime.data()), EFI_UNSUPPORTED);
}

// The TPM keeps what it measured, and refuses event records the protocol
// does not allow.
TEST(SimulatedFirmware, TheTpmMeasuresWhatItIsGiven)
{
	simfw::firmware fw;
	EFI_HANDLE tpm = fw.add_tcg2();
	const EFI_GUID tcg2_guid = EFI_TCG2_PROTOCOL_GUID;
	EFI_TCG2_PROTOCOL *tcg2 = nullptr;
	ASSERT_EQ(fw.system_table()->BootServices->LocateProtocol(&tcg2_guid, nullptr,
								   reinterpret_cast<void **>(&tcg2)),
		  EFI_SUCCESS);
	EXPECT_EQ(fw.handles_with(tcg2_guid), std::vector<EFI_HANDLE>{tpm});

	// Taken from the firmware directly, so the data lies in its simulated RAM; the protocol
	// receives it as an address in integer form.
	uint8_t *data = static_cast<uint8_t *>(fw.allocate_pool(EfiLoaderData, 3));
	std::memcpy(data, "abc", 3);
	// An event record of 20 bytes in all, its own size included. The checks below find PCR 9 and
	// event type 6 in it, and the complete record is kept with the measurement.
	uint8_t record[20] = {20, 0, 0, 0, 14, 0, 0, 0, 1, 0, 9, 0, 0, 0, 6, 0, 0, 0, 'x', 'y'};
	auto *event = reinterpret_cast<EFI_TCG2_EVENT *>(record);
	EXPECT_EQ(tcg2->HashLogExtendEvent(tcg2, 0, uintptr_t(data), 3, event), EFI_SUCCESS);
	ASSERT_EQ(fw.measurements().size(), 1u);
	EXPECT_EQ(fw.measurements()[0].pcr, 9u);
	EXPECT_EQ(fw.measurements()[0].event_type, 6u);
	EXPECT_EQ(fw.measurements()[0].data, (std::vector<uint8_t>{'a', 'b', 'c'}));
	EXPECT_EQ(fw.measurements()[0].event.size(), 20u);

	record[10] = 24; // no such PCR
	EXPECT_EQ(tcg2->HashLogExtendEvent(tcg2, 0, uintptr_t(data), 3, event), EFI_INVALID_PARAMETER);
	EXPECT_EQ(tcg2->HashLogExtendEvent(tcg2, 0, uintptr_t(data), 3, nullptr), EFI_INVALID_PARAMETER);
	EXPECT_EQ(fw.measurements().size(), 1u);
	// All three calls are journaled, although the two refused ones left no measurement.
	EXPECT_EQ(fw.calls(service::HashLogExtendEvent), 3u);
}

// Handles: the size probe, interfaces by handle and by protocol, and the
// device-path search that later steps rely on to find providers.
TEST(SimulatedFirmware, HandlesServeTheirProtocols)
{
	simfw::firmware fw;
	EFI_BOOT_SERVICES *boot = fw.system_table()->BootServices;
	const EFI_GUID gop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
	const EFI_GUID rng = EFI_RNG_PROTOCOL_GUID;
	int first = 1, second = 2;
	UINTN size = 0;
	// With no handle carrying the protocol the answer is not found, rather than a buffer that is
	// too small.
	EXPECT_EQ(boot->LocateHandle(ByProtocol, &gop, nullptr, &size, nullptr), EFI_NOT_FOUND);
	EFI_HANDLE a = fw.add_handle(), b = fw.add_handle();
	fw.install_protocol(a, gop, &first);
	fw.install_protocol(b, gop, &second);
	fw.install_protocol(b, rng, &second);

	// The usual first step of a two-step query: a size of 0 is refused, and size then holds the
	// bytes needed for two handles. The next call passes that value on unchanged.
	ASSERT_EQ(boot->LocateHandle(ByProtocol, &gop, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
	EFI_HANDLE found[2] = {};
	ASSERT_EQ(boot->LocateHandle(ByProtocol, &gop, nullptr, &size, found), EFI_SUCCESS);
	EXPECT_EQ(found[0], a);
	EXPECT_EQ(found[1], b);

	void *interface = nullptr;
	// Handle a exists but does not carry this protocol, which is reported differently from a
	// search that finds no handle.
	EXPECT_EQ(boot->HandleProtocol(a, &rng, &interface), EFI_UNSUPPORTED);
	ASSERT_EQ(boot->HandleProtocol(b, &rng, &interface), EFI_SUCCESS);
	EXPECT_EQ(interface, &second);
	ASSERT_EQ(boot->LocateProtocol(&gop, nullptr, &interface), EFI_SUCCESS);
	// With several providers the one on the earlier handle is returned, so removing it brings up
	// the second.
	EXPECT_EQ(interface, &first);
	fw.remove_protocol(a, gop);
	ASSERT_EQ(boot->LocateProtocol(&gop, nullptr, &interface), EFI_SUCCESS);
	EXPECT_EQ(interface, &second);
	fw.remove_protocol(b, gop);
	EXPECT_EQ(boot->LocateProtocol(&gop, nullptr, &interface), EFI_NOT_FOUND);
	// A failed search clears the output, so the earlier interface does not linger there.
	EXPECT_EQ(interface, nullptr);
	// The three direct calls; LocateProtocol does not add to this count.
	EXPECT_EQ(fw.calls(service::LocateHandle), 3u);
}

TEST(SimulatedFirmware, LocateDevicePathTakesTheLongestWholeNodePrefix)
{
	simfw::firmware fw;
	EFI_BOOT_SERVICES *boot = fw.system_table()->BootServices;
	const EFI_GUID device_path = EFI_DEVICE_PATH_PROTOCOL_GUID;
	const EFI_GUID fs = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
	// Nodes: A (type 1, 8 bytes), B (type 2, 6 bytes), File (4/4, 8 bytes), end.
	uint8_t controller[] = {1, 1, 8, 0, 0xaa, 0xaa, 0xaa, 0xaa, 0x7f, 0xff, 4, 0};
	uint8_t volume[] = {1, 1, 8, 0, 0xaa, 0xaa, 0xaa, 0xaa, 2, 1, 6, 0, 0xbb, 0xbb, 0x7f, 0xff, 4, 0};
	// Differs from the controller only in the last byte of its node. Nodes must match whole, so
	// this path must not be chosen.
	uint8_t other[] = {1, 1, 8, 0, 0xaa, 0xaa, 0xaa, 0xab, 0x7f, 0xff, 4, 0};
	uint8_t wanted[] = {1, 1, 8, 0, 0xaa, 0xaa, 0xaa, 0xaa, 2, 1, 6, 0, 0xbb, 0xbb,
			    4, 4, 8, 0, 'a', 0, 0, 0, 0x7f, 0xff, 4, 0};
	int fs_interface = 0;
	EFI_HANDLE c = fw.add_handle(), v = fw.add_handle(), o = fw.add_handle();
	fw.install_protocol(c, device_path, controller);
	fw.install_protocol(c, fs, &fs_interface);
	fw.install_protocol(v, device_path, volume);
	fw.install_protocol(v, fs, &fs_interface);
	fw.install_protocol(o, device_path, other);
	fw.install_protocol(o, fs, &fs_interface);

	// The search moves this pointer past the part it matched, so it is set again before each
	// search.
	auto *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(wanted);
	EFI_HANDLE device = nullptr;
	ASSERT_EQ(boot->LocateDevicePath(&fs, &path, &device), EFI_SUCCESS);
	EXPECT_EQ(device, v);
	// The volume's path matches both leading nodes, 8 + 6 = 14 bytes, and leaves the file node as
	// the remainder. The controller matches only the first 8.
	EXPECT_EQ(reinterpret_cast<uint8_t *>(path), wanted + 14);

	// Without the protocol on the volume's handle, the controller's is next.
	fw.remove_protocol(v, fs);
	path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(wanted);
	ASSERT_EQ(boot->LocateDevicePath(&fs, &path, &device), EFI_SUCCESS);
	EXPECT_EQ(device, c);
	EXPECT_EQ(reinterpret_cast<uint8_t *>(path), wanted + 8);

	uint8_t unknown[] = {3, 1, 4, 0, 0x7f, 0xff, 4, 0};
	path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(unknown);
	EXPECT_EQ(boot->LocateDevicePath(&fs, &path, &device), EFI_NOT_FOUND);
	// When nothing matches, the caller's pointer stays where it was.
	EXPECT_EQ(reinterpret_cast<uint8_t *>(path), unknown);
}

TEST(SimulatedFirmware, VariablesAreStoredProbedAndDeleted)
{
	simfw::firmware fw;
	EFI_RUNTIME_SERVICES *runtime = fw.system_table()->RuntimeServices;
	const EFI_GUID guid = EFI_RNG_PROTOCOL_GUID;
	uint8_t bytes[] = {1, 2, 3, 4, 5};
	ASSERT_EQ(runtime->SetVariable(u"Seed", &guid, 6, sizeof(bytes), bytes), EFI_SUCCESS);
	// Too small for the five stored bytes, so the call reports the needed size here and the next
	// one can use it as it is.
	UINTN size = 2;
	uint8_t out[8] = {};
	UINT32 attributes = 0;
	EXPECT_EQ(runtime->GetVariable(u"Seed", &guid, &attributes, &size, out), EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(size, 5u);
	ASSERT_EQ(runtime->GetVariable(u"Seed", &guid, &attributes, &size, out), EFI_SUCCESS);
	EXPECT_EQ(attributes, 6u);
	EXPECT_EQ(std::memcmp(out, bytes, 5), 0);
	// The name is compared in full: "Seed" is not found under a longer name that begins with it.
	EXPECT_EQ(runtime->GetVariable(u"Seeds", &guid, &attributes, &size, out), EFI_NOT_FOUND);

	// Storing zero bytes deletes the variable, and deleting it again reports that it is not there.
	ASSERT_EQ(runtime->SetVariable(u"Seed", &guid, 0, 0, nullptr), EFI_SUCCESS);
	EXPECT_FALSE(fw.get_variable(u"Seed", guid).has_value());
	EXPECT_EQ(runtime->SetVariable(u"Seed", &guid, 0, 0, nullptr), EFI_NOT_FOUND);
	// Sets the variable on the firmware object directly, the way a test prepares state without
	// making a runtime call.
	fw.set_variable(u"SecureBoot", guid, 6, {1});
	ASSERT_TRUE(fw.get_variable(u"SecureBoot", guid).has_value());
	EXPECT_EQ(fw.get_variable(u"SecureBoot", guid)->data, std::vector<uint8_t>{1});
}

} // namespace
