// The tree-and-exit tests' firmware: the simulated firmware with the two
// late services this step needs (ExitBootServices, SetVirtualAddressMap)
// played by the fixture, and recorders in place of the processor-state
// completion and of the hand-off into the unpacking code.
#ifndef TREE_EXIT_TEST_FIXTURE_H
#define TREE_EXIT_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <csetjmp>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "memory_map.h"
#include "simfw.h"

namespace tree_exit_test {

// What uefi_enter_boot_path received.
struct handoff {
	uint32_t image_addr;
	const void *tree;
	uint32_t tree_size;
};

// One SetVirtualAddressMap call, with a copy of the map it was given.
struct virtual_map_call {
	UINTN map_size;
	UINTN descriptor_size;
	UINT32 descriptor_version;
	EFI_MEMORY_DESCRIPTOR *map;
	std::vector<EFI_MEMORY_DESCRIPTOR> descriptors;
};

// Result of run_step: the status it returned, or none when it handed over.
struct step_result {
	std::optional<EFI_STATUS> returned;
	bool handed_over() const { return !returned.has_value(); }
};

// Members are public: the fakes and recorders, plain functions, write them.
class firmware_test : public ::testing::Test {
public:
	void SetUp() override;
	void TearDown() override;

	EFI_STATUS exit_boot_services(EFI_HANDLE handle, UINTN map_key);
	EFI_STATUS set_virtual_address_map(UINTN map_size, UINTN descriptor_size,
					   UINT32 descriptor_version, EFI_MEMORY_DESCRIPTOR *map);

	// Runs build_tree_and_exit_firmware; the hand-off returns here.
	step_result run_step(const char *command_line, uint32_t image_addr = 0x48008000);

	// The console's lines since the firmware was made, without the
	// carriage returns.
	std::vector<std::string> console_lines() const;

	// A pool of firmware memory holding bytes, for trees and records that
	// must lie below 4 GiB.
	void *firmware_copy(const std::vector<uint8_t> &bytes, EFI_MEMORY_TYPE type = EfiBootServicesData);

	// Adds a runtime region of the firmware's own to the memory map.
	void add_runtime_region(uint64_t start, uint64_t pages,
				EFI_MEMORY_TYPE type = EfiRuntimeServicesCode);

	// The published memory-map record, or none.
	memory_map_record *published_record() const;
	std::vector<EFI_MEMORY_DESCRIPTOR> descriptors_of(const memory_map_record *record) const;

	simfw::firmware fw;
	EFI_HANDLE image_handle = reinterpret_cast<EFI_HANDLE>(0x1234);
	EFI_LOADED_IMAGE_PROTOCOL loaded_image = {};

	// ExitBootServices: each call takes the next scripted status, if any;
	// otherwise it succeeds when the key is the current map key and
	// reports EFI_INVALID_PARAMETER when it is stale. change_map_before
	// lists the calls (from 1) before which the firmware changes its map.
	std::deque<EFI_STATUS> exit_results;
	std::vector<uint32_t> change_map_before;
	std::vector<UINTN> exit_keys;
	bool boot_services_gone = false;
	size_t journal_at_exit = 0;

	// SetVirtualAddressMap: calls seen and the status each returns.
	EFI_STATUS virtual_map_result = EFI_SUCCESS;
	std::vector<virtual_map_call> virtual_map_calls;

	// The step's last acts in order: "ExitBootServices" (successful),
	// "SetVirtualAddressMap", "complete_cpu_state_record",
	// "uefi_enter_boot_path".
	std::vector<std::string> events;
	std::optional<handoff> handed;
	std::jmp_buf handoff_return;

	uint32_t baseline_pools = 0;
	uint64_t baseline_pages = 0;

	static firmware_test *active;
};

// Reads a property of a node: its bytes, or none when absent.
std::optional<std::vector<uint8_t>> property(const void *tree, const char *node, const char *name);
uint32_t be32(const std::vector<uint8_t> &bytes, size_t offset = 0);
uint64_t be64(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> be32_bytes(uint32_t value);
std::vector<uint8_t> be64_bytes(uint64_t value);

// A tree written with libfdt's sequential writer: reservations, then nodes
// given as (path-less) root properties and an optional "/chosen".
struct tree_spec {
	std::vector<std::pair<uint64_t, uint64_t>> reservations;
	std::vector<std::pair<std::string, std::vector<uint8_t>>> root_properties;
	bool chosen = false;
	std::vector<std::pair<std::string, std::vector<uint8_t>>> chosen_properties;
};
std::vector<uint8_t> make_tree(const tree_spec &spec);
std::vector<uint8_t> text_bytes(const char *text); // with its NUL

} // namespace tree_exit_test

#endif
