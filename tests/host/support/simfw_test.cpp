// The simulated firmware itself, where the stub's tests rely on it: real
// memory below 4 GiB, its accounting, the map it reports, and injection.
#include "simfw.h"

#include <gtest/gtest.h>

#include <cstring>

#include "system_table.h"

namespace {

using simfw::service;

TEST(SimulatedFirmware, TablesAndMemoryLieBelow4GiB)
{
	simfw::firmware fw;
	EFI_SYSTEM_TABLE *system = fw.system_table();
	EXPECT_EQ(system_table_pointer, system);
	EXPECT_EQ(system->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
	EXPECT_LT(reinterpret_cast<uintptr_t>(system), 0x100000000u);
	EXPECT_LT(reinterpret_cast<uintptr_t>(system->BootServices), 0x100000000u);

	void *pool;
	ASSERT_EQ(system->BootServices->AllocatePool(EfiLoaderData, 100, &pool), EFI_SUCCESS);
	EXPECT_LT(reinterpret_cast<uintptr_t>(pool) + 100, fw.ram_end());
	std::memset(pool, 0, 100);
	EFI_PHYSICAL_ADDRESS pages = 0;
	ASSERT_EQ(system->BootServices->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &pages),
		  EFI_SUCCESS);
	std::memset(reinterpret_cast<void *>(pages), 0, 2 * EFI_PAGE_SIZE);
	EXPECT_EQ(fw.outstanding_pools(), 1u);
	EXPECT_EQ(fw.outstanding_pages(), 2u);
}

TEST(SimulatedFirmware, MapCoversRamAndFollowsAllocations)
{
	simfw::firmware fw;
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
	UINTN key = fw.map_key();

	EFI_BOOT_SERVICES *boot = fw.system_table()->BootServices;
	EFI_PHYSICAL_ADDRESS at = fw.ram_start() + 0x100000;
	ASSERT_EQ(boot->AllocatePages(AllocateAddress, EfiLoaderCode, 4, &at), EFI_SUCCESS);
	EXPECT_EQ(fw.memory_map().size(), before + 2);
	EXPECT_NE(fw.map_key(), key);
	EXPECT_EQ(total(), ram_pages);
	// The same pages cannot be had twice; freeing part of them is allowed.
	EXPECT_EQ(boot->AllocatePages(AllocateAddress, EfiLoaderData, 1, &at), EFI_NOT_FOUND);
	EXPECT_EQ(boot->FreePages(at + EFI_PAGE_SIZE, 3), EFI_SUCCESS);
	EXPECT_EQ(fw.outstanding_pages(), 1u);
	EXPECT_EQ(boot->FreePages(at + EFI_PAGE_SIZE, 1), EFI_NOT_FOUND);
	EXPECT_EQ(boot->FreePages(at, 1), EFI_SUCCESS);
	EXPECT_EQ(fw.memory_map().size(), before);

	// Memory below a limit comes from the top of what lies below it.
	EFI_PHYSICAL_ADDRESS below = 0x47ffffff;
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
	EXPECT_EQ(fw.outstanding_pool_bytes(), 5010u);
	EXPECT_EQ(fw.pool_type(b), EfiACPIReclaimMemory);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
	EXPECT_EQ(boot->FreePool(a), EFI_SUCCESS);
	EXPECT_EQ(boot->FreePool(a), EFI_INVALID_PARAMETER);
	EXPECT_EQ(boot->FreePool(static_cast<char *>(b) + 8), EFI_INVALID_PARAMETER);
	EXPECT_EQ(fw.outstanding_pools(), 1u);
}

TEST(SimulatedFirmware, InjectedStatusesAndActions)
{
	simfw::firmware fw;
	EFI_BOOT_SERVICES *boot = fw.system_table()->BootServices;
	fw.fail_call(service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
	int ran = 0;
	fw.on_call(service::AllocatePool, 3, [&] { ran++; });
	void *pool = nullptr;
	EXPECT_EQ(boot->AllocatePool(EfiLoaderData, 8, &pool), EFI_SUCCESS);
	void *refused = nullptr;
	EXPECT_EQ(boot->AllocatePool(EfiLoaderData, 8, &refused), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(refused, nullptr);
	EXPECT_EQ(ran, 0);
	EXPECT_EQ(boot->AllocatePool(EfiLoaderData, 8, &pool), EFI_SUCCESS);
	EXPECT_EQ(ran, 1);
	EXPECT_EQ(fw.calls(service::AllocatePool), 3u);
	EXPECT_EQ(fw.outstanding_pools(), 2u);
	EXPECT_EQ(fw.calls_of(service::AllocatePool)[1].status, EFI_OUT_OF_RESOURCES);

	// Every call of a service, with nth 0.
	fw.fail_call(service::FreePool, 0, EFI_DEVICE_ERROR);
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
	EXPECT_EQ(boot->InstallConfigurationTable(&a, nullptr), EFI_NOT_FOUND);
	EXPECT_EQ(boot->InstallConfigurationTable(&a, &x), EFI_SUCCESS);
	EXPECT_EQ(boot->InstallConfigurationTable(&b, &y), EFI_SUCCESS);
	EXPECT_EQ(boot->InstallConfigurationTable(&a, &y), EFI_SUCCESS);
	EXPECT_EQ(fw.config_table_count(), 2u);
	EXPECT_EQ(fw.config_table(a), &y);
	EXPECT_EQ(boot->InstallConfigurationTable(&a, nullptr), EFI_SUCCESS);
	EXPECT_EQ(fw.config_table_count(), 1u);
	EXPECT_EQ(fw.config_table(b), &y);
	EXPECT_EQ(fw.config_table(a), nullptr);
}

TEST(SimulatedFirmware, ServicesNotSimulatedYetAreUnsupported)
{
	simfw::firmware fw;
	EFI_SYSTEM_TABLE *system = fw.system_table();
	void *interface = nullptr;
	const EFI_GUID guid = EFI_TCG2_PROTOCOL_GUID;
	EXPECT_EQ(system->BootServices->LocateProtocol(&guid, nullptr, &interface), EFI_UNSUPPORTED);
	EXPECT_EQ(system->BootServices->ExitBootServices(nullptr, fw.map_key()), EFI_UNSUPPORTED);
	EXPECT_EQ(system->RuntimeServices->SetVirtualAddressMap(0, 48, 1, nullptr), EFI_UNSUPPORTED);
	EXPECT_EQ(fw.calls(service::LocateProtocol), 1u);
}

} // namespace
