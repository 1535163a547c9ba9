#include "fixture.h"

#include <libfdt.h>

#include <algorithm>
#include <cstring>

#include "console.h"
#include "options.h"
#include "sequence.h"
#include "tree_exit.h"

namespace tree_exit_test {

firmware_test *firmware_test::active = nullptr;

namespace {

EFI_STATUS EFIAPI fake_exit_boot_services(EFI_HANDLE image_handle, UINTN map_key)
{
	firmware_test &t = *firmware_test::active;
	return t.exit_boot_services(image_handle, map_key);
}

EFI_STATUS EFIAPI fake_set_virtual_address_map(UINTN map_size, UINTN descriptor_size,
					       UINT32 descriptor_version, EFI_MEMORY_DESCRIPTOR *map)
{
	return firmware_test::active->set_virtual_address_map(map_size, descriptor_size,
								descriptor_version, map);
}

} // namespace

EFI_STATUS firmware_test::exit_boot_services(EFI_HANDLE handle, UINTN map_key)
{
	EXPECT_EQ(handle, image_handle);
	EXPECT_FALSE(boot_services_gone) << "ExitBootServices after a successful exit";
	exit_keys.push_back(map_key);
	uint32_t nth = exit_keys.size();
	if (std::find(change_map_before.begin(), change_map_before.end(), nth) !=
	    change_map_before.end())
		fw.allocate_pool(EfiBootServicesData, 64);
	EFI_STATUS status;
	if (!exit_results.empty()) {
		status = exit_results.front();
		exit_results.pop_front();
	} else {
		status = map_key == fw.map_key() ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
	}
	if (status == EFI_SUCCESS) {
		boot_services_gone = true;
		journal_at_exit = fw.journal().size();
		events.push_back("ExitBootServices");
	}
	return status;
}

EFI_STATUS firmware_test::set_virtual_address_map(UINTN map_size, UINTN descriptor_size,
						  UINT32 descriptor_version,
						  EFI_MEMORY_DESCRIPTOR *map)
{
	EXPECT_TRUE(boot_services_gone) << "SetVirtualAddressMap before the exit";
	virtual_map_call call = {map_size, descriptor_size, descriptor_version, map, {}};
	for (UINTN offset = 0; descriptor_size != 0 && offset < map_size; offset += descriptor_size) {
		EFI_MEMORY_DESCRIPTOR d;
		std::memcpy(&d, reinterpret_cast<uint8_t *>(map) + offset, sizeof(d));
		call.descriptors.push_back(d);
	}
	virtual_map_calls.push_back(call);
	events.push_back("SetVirtualAddressMap");
	return virtual_map_result;
}

void firmware_test::SetUp()
{
	active = this;
	opt_novamap = 0;
	opt_disable_early_pci_dma = 0;
	message_threshold = 7;
	fw.system_table()->BootServices->ExitBootServices = fake_exit_boot_services;
	fw.system_table()->RuntimeServices->SetVirtualAddressMap = fake_set_virtual_address_map;
	baseline_pools = fw.outstanding_pools();
	baseline_pages = fw.outstanding_pages();
}

void firmware_test::TearDown()
{
	// Once boot services are gone the step may call none of them.
	if (boot_services_gone) {
		EXPECT_EQ(fw.journal().size(), journal_at_exit)
			<< "a boot service was called after the exit, the last: "
			<< simfw::service_name(fw.journal().back().which);
	}
	active = nullptr;
	opt_novamap = 0;
}

step_result firmware_test::run_step(const char *command_line, uint32_t image_addr)
{
	if (setjmp(handoff_return) != 0)
		return {};
	EFI_STATUS status =
		build_tree_and_exit_firmware(image_handle, &loaded_image, image_addr, command_line);
	return {status};
}

std::vector<std::string> firmware_test::console_lines() const
{
	return fw.console_lines();
}

void *firmware_test::firmware_copy(const std::vector<uint8_t> &bytes, EFI_MEMORY_TYPE type)
{
	void *copy = fw.allocate_pool(type, bytes.size());
	std::memcpy(copy, bytes.data(), bytes.size());
	baseline_pools = fw.outstanding_pools();
	baseline_pages = fw.outstanding_pages();
	return copy;
}

void firmware_test::add_runtime_region(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type)
{
	ASSERT_TRUE(fw.reserve(start, pages, type, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME));
}

memory_map_record *firmware_test::published_record() const
{
	return static_cast<memory_map_record *>(fw.config_table(MEMORY_MAP_RECORD_GUID));
}

std::vector<EFI_MEMORY_DESCRIPTOR> firmware_test::descriptors_of(const memory_map_record *record) const
{
	std::vector<EFI_MEMORY_DESCRIPTOR> descriptors;
	for (uint32_t offset = 0; offset < record->memory_map_size; offset += record->descriptor_size) {
		EFI_MEMORY_DESCRIPTOR d;
		std::memcpy(&d, record->descriptors + offset, sizeof(d));
		descriptors.push_back(d);
	}
	return descriptors;
}

std::optional<std::vector<uint8_t>> property(const void *tree, const char *node, const char *name)
{
	int offset = fdt_path_offset(tree, node);
	if (offset < 0)
		return std::nullopt;
	int length;
	const void *value = fdt_getprop(tree, offset, name, &length);
	if (value == nullptr)
		return std::nullopt;
	const uint8_t *bytes = static_cast<const uint8_t *>(value);
	return std::vector<uint8_t>(bytes, bytes + length);
}

uint32_t be32(const std::vector<uint8_t> &bytes, size_t offset)
{
	return uint32_t(bytes.at(offset)) << 24 | uint32_t(bytes.at(offset + 1)) << 16 |
	       uint32_t(bytes.at(offset + 2)) << 8 | bytes.at(offset + 3);
}

uint64_t be64(const std::vector<uint8_t> &bytes)
{
	return uint64_t(be32(bytes, 0)) << 32 | be32(bytes, 4);
}

std::vector<uint8_t> be32_bytes(uint32_t value)
{
	return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

std::vector<uint8_t> be64_bytes(uint64_t value)
{
	std::vector<uint8_t> bytes = be32_bytes(value >> 32);
	std::vector<uint8_t> low = be32_bytes(uint32_t(value));
	bytes.insert(bytes.end(), low.begin(), low.end());
	return bytes;
}

std::vector<uint8_t> make_tree(const tree_spec &spec)
{
	size_t size = 4096;
	for (const auto &p : spec.root_properties)
		size += p.first.size() + p.second.size() + 32;
	for (const auto &p : spec.chosen_properties)
		size += p.first.size() + p.second.size() + 32;
	std::vector<uint8_t> tree(size);
	void *t = tree.data();
	bool ok = fdt_create(t, size) == 0;
	for (const auto &r : spec.reservations)
		ok = ok && fdt_add_reservemap_entry(t, r.first, r.second) == 0;
	ok = ok && fdt_finish_reservemap(t) == 0 && fdt_begin_node(t, "") == 0;
	// An empty value still needs an address for libfdt's copy.
	const uint8_t none = 0;
	for (const auto &p : spec.root_properties)
		ok = ok && fdt_property(t, p.first.c_str(), p.second.empty() ? &none : p.second.data(),
					p.second.size()) == 0;
	if (spec.chosen) {
		ok = ok && fdt_begin_node(t, "chosen") == 0;
		for (const auto &p : spec.chosen_properties)
			ok = ok && fdt_property(t, p.first.c_str(), p.second.data(), p.second.size()) == 0;
		ok = ok && fdt_end_node(t) == 0;
	}
	ok = ok && fdt_end_node(t) == 0 && fdt_finish(t) == 0;
	EXPECT_TRUE(ok) << "the test's source tree could not be written";
	tree.resize(fdt_totalsize(t));
	return tree;
}

std::vector<uint8_t> text_bytes(const char *text)
{
	return std::vector<uint8_t>(text, text + std::strlen(text) + 1);
}

} // namespace tree_exit_test

// The processor-state completion and the hand-off belong to other parts of
// the system; here they only record that, and in which order, they came.
void complete_cpu_state_record()
{
	tree_exit_test::firmware_test::active->events.push_back("complete_cpu_state_record");
}

void uefi_enter_boot_path(uint32_t image_addr, const void *tree, uint32_t tree_size)
{
	tree_exit_test::firmware_test &t = *tree_exit_test::firmware_test::active;
	t.events.push_back("uefi_enter_boot_path");
	t.handed = tree_exit_test::handoff{image_addr, tree, tree_size};
	std::longjmp(t.handoff_return, 1);
}
