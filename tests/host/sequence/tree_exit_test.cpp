// The whole tree-and-exit step against the simulated firmware: the source
// tree it chooses, the tree the kernel receives, the memory map "/chosen"
// points to, the virtual address map, the hand-off order, and every failure
// with its messages, its status and what it gives back.
#include <libfdt.h>

#include <cstring>

#include "fixture.h"
#include "options.h"
#include "console.h"
#include "tree_exit.h"

namespace tree_exit_test {
namespace {

using simfw::service;

const EFI_GUID dtb_table_guid = EFI_DTB_TABLE_GUID;
constexpr uint32_t tree_pages = new_tree_size / 4096;

const std::vector<std::string> handed_over_events = {
	"ExitBootServices", "SetVirtualAddressMap", "complete_cpu_state_record",
	"uefi_enter_boot_path"};

class tree_step : public firmware_test {
public:
	void SetUp() override
	{
		firmware_test::SetUp();
		// Runtime regions of the firmware besides its one data page: one
		// that takes 2 MiB alignment and one 4 KiB past a 64 KiB frame.
		add_runtime_region(0x48000000, 1024);
		add_runtime_region(0x48411000, 3, EfiRuntimeServicesData);
	}

	// Installs a tree in firmware memory as the firmware's DTB table.
	void *install_firmware_tree(const std::vector<uint8_t> &bytes)
	{
		void *table = firmware_copy(bytes);
		fw.install_config_table(dtb_table_guid, table);
		return table;
	}

	const void *handed_tree() const { return handed->tree; }

	// The values "/chosen" must carry for the published record and the
	// given command line; and the tree the kernel got is well formed.
	void expect_chosen_describes_published_record(const char *command_line)
	{
		ASSERT_TRUE(handed.has_value());
		const void *tree = handed_tree();
		ASSERT_EQ(fdt_check_header(tree), 0);
		EXPECT_EQ(handed->tree_size, fdt_totalsize(tree));
		EXPECT_LT(handed->tree_size, new_tree_size);
		EXPECT_EQ(fdt_num_mem_rsv(tree), 0);

		memory_map_record *record = published_record();
		ASSERT_NE(record, nullptr);
		EXPECT_EQ(be64(*property(tree, "/chosen", "orvik,uefi-system-table")),
			  reinterpret_cast<uintptr_t>(fw.system_table()));
		EXPECT_EQ(be64(*property(tree, "/chosen", "orvik,uefi-mmap-start")),
			  reinterpret_cast<uintptr_t>(record->descriptors));
		EXPECT_EQ(be32(*property(tree, "/chosen", "orvik,uefi-mmap-size")),
			  record->memory_map_size);
		EXPECT_EQ(be32(*property(tree, "/chosen", "orvik,uefi-mmap-desc-size")), 48u);
		EXPECT_EQ(be32(*property(tree, "/chosen", "orvik,uefi-mmap-desc-ver")),
			  EFI_MEMORY_DESCRIPTOR_VERSION);
		if (command_line[0] == '\0') {
			EXPECT_EQ(property(tree, "/chosen", "bootargs"), std::nullopt);
		} else {
			EXPECT_EQ(property(tree, "/chosen", "bootargs"), text_bytes(command_line));
		}
		// The published map is the firmware's final one.
		EXPECT_EQ(record->memory_map_size, fw.memory_map().size() * 48);
	}

	std::vector<EFI_MEMORY_DESCRIPTOR> published_runtime_regions()
	{
		std::vector<EFI_MEMORY_DESCRIPTOR> regions;
		for (const EFI_MEMORY_DESCRIPTOR &d : descriptors_of(published_record())) {
			if (d.Attribute & EFI_MEMORY_RUNTIME)
				regions.push_back(d);
		}
		return regions;
	}
};

TEST_F(tree_step, builds_a_tree_from_nothing_and_hands_over)
{
	step_result result = run_step("console=ttyAMA0 root=/dev/vda", 0x48808000);
	ASSERT_TRUE(result.handed_over()) << "returned 0x" << std::hex << *result.returned;
	EXPECT_EQ(events, handed_over_events);
	EXPECT_EQ(handed->image_addr, 0x48808000u);
	expect_chosen_describes_published_record("console=ttyAMA0 root=/dev/vda");
	EXPECT_EQ(property(handed_tree(), "/", "#address-cells"), be32_bytes(2));
	EXPECT_EQ(console_lines(), (std::vector<std::string>{"EFI stub: Generating empty DTB",
							     "EFI stub: Exiting boot services..."}));

	// The tree lies in the 2 MiB of pages allocated below 4 GiB, which
	// stay allocated; so do the runtime copy and the published record.
	std::vector<simfw::call_record> pages = fw.calls_of(service::AllocatePages);
	ASSERT_EQ(pages.size(), 1u);
	EXPECT_EQ(pages[0].args[0], AllocateMaxAddress);
	EXPECT_EQ(pages[0].args[1], EfiLoaderData);
	EXPECT_EQ(pages[0].args[2], tree_pages);
	EXPECT_EQ(pages[0].args[3], 0xffffffffu);
	EXPECT_EQ(pages[0].out, reinterpret_cast<uintptr_t>(handed_tree()));
	EXPECT_EQ(fw.outstanding_pages(), baseline_pages + tree_pages);
	EXPECT_EQ(fw.outstanding_pools(), baseline_pools + 2);
	ASSERT_EQ(virtual_map_calls.size(), 1u);
	EXPECT_TRUE(fw.is_live_pool(virtual_map_calls[0].map));
	EXPECT_EQ(fw.pool_type(virtual_map_calls[0].map), EfiLoaderData);
}

TEST_F(tree_step, gives_the_runtime_regions_virtual_addresses_and_sets_the_map)
{
	ASSERT_TRUE(run_step("x").handed_over());
	std::vector<EFI_MEMORY_DESCRIPTOR> regions = published_runtime_regions();
	ASSERT_EQ(regions.size(), 3u);
	ASSERT_EQ(virtual_map_calls.size(), 1u);
	const virtual_map_call &call = virtual_map_calls[0];
	EXPECT_EQ(call.map_size, 3u * 48);
	EXPECT_EQ(call.descriptor_size, 48u);
	EXPECT_EQ(call.descriptor_version, EFI_MEMORY_DESCRIPTOR_VERSION);
	ASSERT_EQ(call.descriptors.size(), 3u);
	for (size_t i = 0; i < regions.size(); i++) {
		EXPECT_EQ(call.descriptors[i].PhysicalStart, regions[i].PhysicalStart);
		EXPECT_EQ(call.descriptors[i].VirtualStart, regions[i].VirtualStart);
		EXPECT_GE(regions[i].VirtualStart, 0x20000000u);
		EXPECT_EQ(regions[i].VirtualStart & 0xffff, regions[i].PhysicalStart & 0xffff);
	}
}

TEST_F(tree_step, a_refused_virtual_map_marks_the_published_regions_and_still_hands_over)
{
	virtual_map_result = EFI_UNSUPPORTED;
	ASSERT_TRUE(run_step("x").handed_over());
	EXPECT_EQ(events, handed_over_events);
	for (const EFI_MEMORY_DESCRIPTOR &d : published_runtime_regions()) {
		EXPECT_EQ(d.VirtualStart, ~0ull);
	}
	// The copy handed to the firmware keeps the addresses it was given.
	const virtual_map_call &call = virtual_map_calls.at(0);
	for (size_t i = 0; i < call.descriptors.size(); i++) {
		EFI_MEMORY_DESCRIPTOR now;
		std::memcpy(&now, reinterpret_cast<uint8_t *>(call.map) + i * 48, sizeof(now));
		EXPECT_EQ(now.VirtualStart, call.descriptors[i].VirtualStart);
		EXPECT_GE(now.VirtualStart, 0x20000000u);
	}
	EXPECT_EQ(console_lines().back(), "EFI stub: Exiting boot services...");
}

TEST_F(tree_step, novamap_makes_no_virtual_map)
{
	opt_novamap = 1;
	ASSERT_TRUE(run_step("efi=novamap").handed_over());
	EXPECT_EQ(events, (std::vector<std::string>{"ExitBootServices", "complete_cpu_state_record",
						    "uefi_enter_boot_path"}));
	EXPECT_TRUE(virtual_map_calls.empty());
	std::vector<EFI_MEMORY_DESCRIPTOR> regions = published_runtime_regions();
	ASSERT_EQ(regions.size(), 3u);
	for (const EFI_MEMORY_DESCRIPTOR &d : regions) {
		EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
	}
	// The record is the only pool: no runtime copy, no probe for it.
	EXPECT_EQ(fw.calls(service::AllocatePool), 1u);
	EXPECT_EQ(fw.outstanding_pools(), baseline_pools + 1);
	expect_chosen_describes_published_record("efi=novamap");
}

TEST_F(tree_step, a_stale_map_key_leaves_chosen_describing_the_refilled_map)
{
	change_map_before = {1};
	ASSERT_TRUE(run_step("x").handed_over());
	EXPECT_EQ(exit_keys.size(), 2u);
	expect_chosen_describes_published_record("x");
	// The runtime copy is the last run's: one entry per runtime region.
	EXPECT_EQ(virtual_map_calls.at(0).descriptors.size(), published_runtime_regions().size());
}

TEST_F(tree_step, takes_the_firmwares_tree_and_leaves_it_alone)
{
	tree_spec spec;
	spec.reservations = {{0x48000000, 0x1000}, {0x4a000000, 0x10}};
	spec.root_properties = {{"compatible", text_bytes("acme,test-board")}};
	spec.chosen = true;
	spec.chosen_properties = {{"bootargs", text_bytes("from firmware")}};
	std::vector<uint8_t> bytes = make_tree(spec);
	void *table = install_firmware_tree(bytes);

	ASSERT_TRUE(run_step("").handed_over());
	EXPECT_NE(handed_tree(), table);
	EXPECT_EQ(property(handed_tree(), "/", "compatible"), text_bytes("acme,test-board"));
	EXPECT_EQ(fdt_num_mem_rsv(handed_tree()), 0);
	// An empty command line leaves the firmware tree's "bootargs".
	EXPECT_EQ(property(handed_tree(), "/chosen", "bootargs"), text_bytes("from firmware"));
	EXPECT_EQ(console_lines(), (std::vector<std::string>{"EFI stub: Using DTB from configuration table",
							     "EFI stub: Exiting boot services..."}));
	EXPECT_TRUE(fw.is_live_pool(table));
	EXPECT_EQ(std::memcmp(table, bytes.data(), bytes.size()), 0);
}

TEST_F(tree_step, a_bad_firmware_tree_is_ignored_for_an_empty_one)
{
	std::vector<uint8_t> bytes = make_tree({});
	bytes[3] ^= 1;
	install_firmware_tree(bytes);
	ASSERT_TRUE(run_step("x").handed_over());
	EXPECT_EQ(console_lines(),
		  (std::vector<std::string>{
			  "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...",
			  "EFI stub: Generating empty DTB", "EFI stub: Exiting boot services..."}));
	EXPECT_EQ(property(handed_tree(), "/", "#size-cells"), be32_bytes(2));
}

// Secure Boot on: "SecureBoot" 1 in user mode.
void enable_secure_boot(simfw::firmware &fw)
{
	const EFI_GUID global = EFI_GLOBAL_VARIABLE;
	fw.set_variable(u"SecureBoot", global, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, {1});
	fw.set_variable(u"SetupMode", global, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, {0});
}

TEST_F(tree_step, dtb_on_the_command_line_is_ignored_with_its_message)
{
	enable_secure_boot(fw);
	// Anywhere in the text, with no regard for words.
	for (const char *command_line : {"dtb=board.dtb", "root=/dev/vda xdtb=1"}) {
		SCOPED_TRACE(command_line);
		fw.clear_console();
		handed.reset();
		boot_services_gone = false;
		events.clear();
		ASSERT_TRUE(run_step(command_line).handed_over());
		EXPECT_EQ(console_lines(), (std::vector<std::string>{
						   "EFI stub: UEFI Secure Boot is enabled.",
						   "EFI stub: ERROR: Ignoring DTB from command line.",
						   "EFI stub: Generating empty DTB",
						   "EFI stub: Exiting boot services..."}));
		EXPECT_EQ(property(handed_tree(), "/chosen", "bootargs"), text_bytes(command_line));
		// No file is opened.
		EXPECT_EQ(fw.calls(service::HandleProtocol), 0u);
	}
}

TEST_F(tree_step, quiet_keeps_the_information_lines_off_the_console)
{
	enable_secure_boot(fw);
	message_threshold = 4;
	ASSERT_TRUE(run_step("quiet dtb=x").handed_over());
	EXPECT_EQ(console_lines(),
		  std::vector<std::string>{"EFI stub: ERROR: Ignoring DTB from command line."});
}

// A failure of the step: what is injected, what it must say, return and
// give back.
struct step_failure {
	const char *name;
	std::vector<std::tuple<service, uint32_t, EFI_STATUS>> injections;
	std::deque<EFI_STATUS> exit_results;
	bool novamap;
	EFI_STATUS returned;
	std::vector<std::string> lines; // before the last, common one
	bool record_kept;
};

const std::string failed_line = "EFI stub: ERROR: Failed to update FDT and exit boot services";
const std::string exit_failed = "EFI stub: ERROR: Exit boot services failed.";

const step_failure step_failures[] = {
	{"runtime map probe", {{service::GetMemoryMap, 1, EFI_SUCCESS}}, {}, false, EFI_LOAD_ERROR,
	 {"EFI stub: ERROR: Unable to retrieve UEFI memory map."}, false},
	{"runtime map pool", {{service::AllocatePool, 1, EFI_OUT_OF_RESOURCES}}, {}, false,
	 EFI_OUT_OF_RESOURCES, {"EFI stub: ERROR: Unable to retrieve UEFI memory map."}, false},
	{"tree pages", {{service::AllocatePages, 1, EFI_OUT_OF_RESOURCES}}, {}, false,
	 EFI_LOAD_ERROR, {"EFI stub: ERROR: Unable to allocate memory for new device tree."}, false},
	{"tree pages, novamap", {{service::AllocatePages, 1, EFI_OUT_OF_RESOURCES}}, {}, true,
	 EFI_LOAD_ERROR, {"EFI stub: ERROR: Unable to allocate memory for new device tree."}, false},
	{"exit map probe", {{service::GetMemoryMap, 2, EFI_SUCCESS}}, {}, false, EFI_LOAD_ERROR,
	 {exit_failed}, false},
	{"exit record pool", {{service::AllocatePool, 2, EFI_OUT_OF_RESOURCES}}, {}, false,
	 EFI_LOAD_ERROR, {exit_failed}, false},
	{"exit record publication", {{service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES}},
	 {}, false, EFI_LOAD_ERROR, {exit_failed}, false},
	{"ExitBootServices fails", {}, {EFI_DEVICE_ERROR}, false, EFI_LOAD_ERROR, {exit_failed},
	 true},
	{"ExitBootServices fails, novamap", {}, {EFI_DEVICE_ERROR}, true, EFI_LOAD_ERROR,
	 {exit_failed}, true},
	{"key rejected twice", {}, {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER}, false,
	 EFI_LOAD_ERROR, {exit_failed}, true},
	{"refill after a stale key", {{service::GetMemoryMap, 4, EFI_BUFFER_TOO_SMALL}},
	 {EFI_INVALID_PARAMETER}, false, EFI_LOAD_ERROR, {exit_failed}, true},
};

class tree_step_fails : public tree_step, public ::testing::WithParamInterface<step_failure> {};

TEST_P(tree_step_fails, says_why_returns_and_gives_back_what_it_took)
{
	const step_failure &f = GetParam();
	for (const auto &[which, nth, status] : f.injections)
		fw.fail_call(which, nth, status);
	exit_results = f.exit_results;
	opt_novamap = f.novamap;
	message_threshold = 4; // errors only

	step_result result = run_step("root=/dev/vda");
	ASSERT_FALSE(result.handed_over());
	EXPECT_EQ(*result.returned, f.returned);
	std::vector<std::string> lines = f.lines;
	lines.push_back(failed_line);
	EXPECT_EQ(console_lines(), lines);
	EXPECT_TRUE(events.empty());
	EXPECT_FALSE(handed.has_value());

	EXPECT_EQ(fw.outstanding_pages(), baseline_pages);
	EXPECT_EQ(fw.outstanding_pools(), baseline_pools + (f.record_kept ? 1 : 0));
	EXPECT_EQ(published_record() != nullptr, f.record_kept);
	if (f.novamap) {
		EXPECT_EQ(fw.calls(service::FreePool), 0u);
	}
}

INSTANTIATE_TEST_SUITE_P(rows, tree_step_fails, ::testing::ValuesIn(step_failures),
			 [](const ::testing::TestParamInfo<step_failure> &info) {
				 std::string name = info.param.name;
				 for (char &c : name)
					 if (!isalnum(static_cast<unsigned char>(c)))
						 c = '_';
				 return name;
			 });

TEST_F(tree_step, a_firmware_tree_too_large_for_the_buffer_cannot_be_constructed)
{
	tree_spec spec;
	spec.root_properties = {{"filler", std::vector<uint8_t>(new_tree_size, 0x11)}};
	void *table = install_firmware_tree(make_tree(spec));
	message_threshold = 4;
	step_result result = run_step("x");
	ASSERT_FALSE(result.handed_over());
	EXPECT_EQ(*result.returned, EFI_LOAD_ERROR);
	EXPECT_EQ(console_lines(),
		  (std::vector<std::string>{"EFI stub: ERROR: Unable to construct new device tree.",
					    failed_line}));
	EXPECT_EQ(fw.outstanding_pages(), baseline_pages);
	EXPECT_EQ(fw.outstanding_pools(), baseline_pools);
	EXPECT_TRUE(fw.is_live_pool(table));
}

// A firmware tree that leaves `slack` bytes of the 2 MiB: the node and
// properties of "/chosen" fit or fail at every point in between, and each
// outcome is whole: a complete tree handed over, or a failure that gives
// everything back.
class tree_step_room : public tree_step, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(tree_step_room, either_hands_over_a_complete_tree_or_fails_cleanly)
{
	uint32_t slack = GetParam();
	tree_spec spec;
	spec.root_properties = {{"filler", {}}};
	uint32_t empty_size = make_tree(spec).size();
	// Values take whole words: the tree comes out up to 3 bytes shorter.
	spec.root_properties[0].second.assign((new_tree_size - slack - empty_size) & ~3u, 0x11);
	std::vector<uint8_t> bytes = make_tree(spec);
	ASSERT_LE(new_tree_size - slack - bytes.size(), 3u);
	install_firmware_tree(bytes);
	message_threshold = 4;

	step_result result = run_step("root=/dev/vda console=ttyAMA0");
	if (result.handed_over()) {
		expect_chosen_describes_published_record("root=/dev/vda console=ttyAMA0");
		EXPECT_EQ(property(handed_tree(), "/", "filler"), property(bytes.data(), "/", "filler"));
	} else {
		EXPECT_EQ(*result.returned, EFI_LOAD_ERROR);
		EXPECT_EQ(console_lines(), (std::vector<std::string>{
						   "EFI stub: ERROR: Unable to construct new device tree.",
						   failed_line}));
		EXPECT_EQ(fw.outstanding_pages(), baseline_pages);
		EXPECT_EQ(fw.outstanding_pools(), baseline_pools);
	}
	// The smallest slack cannot hold "/chosen"; the largest holds it all.
	if (slack == 0) {
		EXPECT_FALSE(result.handed_over());
	}
	if (slack == 400) {
		EXPECT_TRUE(result.handed_over());
	}
}

INSTANTIATE_TEST_SUITE_P(slack, tree_step_room, ::testing::Range(0u, 404u, 8u));

} // namespace
} // namespace tree_exit_test
