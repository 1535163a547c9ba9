// The "dtb=" branch of the device-tree step: a file named on the command
// line is the source tree while Secure Boot is disabled, with the checks of
// its header and size, and a file that cannot be loaded ends the step.
#include <cstring>

#include <libfdt.h>

#include <iterator>

#include "file_inputs.h"
#include "files.h"
#include "sequence/fixture.h"

using simfw::service;
using tree_exit_test::be32_bytes;
using tree_exit_test::make_tree;
using tree_exit_test::property;
using tree_exit_test::text_bytes;

namespace inputs_test {
namespace {

const std::string last_line = "EFI stub: ERROR: Failed to update FDT and exit boot services";

class dtb_step : public tree_exit_test::firmware_test {
public:
	void SetUp() override
	{
		firmware_test::SetUp();
		device_path_from_text_cache = nullptr;
		own_volume = files.add_volume("own", simfw::vendor_node(1));
		loaded_image.DeviceHandle = own_volume;
	}
	void TearDown() override
	{
		firmware_test::TearDown();
		device_path_from_text_cache = nullptr;
	}
	void set_options(const std::u16string &options)
	{
		void *copy = fw.allocate_pool(EfiLoaderData, options.size() * 2 + 2);
		std::memcpy(copy, options.data(), options.size() * 2);
		loaded_image.LoadOptions = copy;
		loaded_image.LoadOptionsSize = uint32_t(options.size() * 2);
		baseline_pools = fw.outstanding_pools();
		baseline_pages = fw.outstanding_pages();
	}
	const void *handed_tree() const { return handed ? handed->tree : nullptr; }
	void expect_nothing_held() const
	{
		EXPECT_EQ(fw.outstanding_pools(), baseline_pools);
		EXPECT_EQ(fw.outstanding_pages(), baseline_pages);
		EXPECT_EQ(files.open_handles(), 0u);
	}
	// A tree that the firmware's lacks: a property of its own and a
	// reservation, which the new tree drops.
	static std::vector<uint8_t> file_tree()
	{
		tree_exit_test::tree_spec spec;
		spec.reservations = {{0x48000000, 0x1000}};
		spec.root_properties = {{"model", text_bytes("from a file")}};
		return make_tree(spec);
	}
	void install_firmware_tree()
	{
		tree_exit_test::tree_spec spec;
		spec.root_properties = {{"model", text_bytes("from the firmware")}};
		const EFI_GUID dtb_guid = EFI_DTB_TABLE_GUID;
		fw.install_config_table(dtb_guid, firmware_copy(make_tree(spec)));
	}

	simfw::file_services files{fw};
	EFI_HANDLE own_volume = nullptr;
};

TEST_F(dtb_step, a_dtb_file_is_the_source_while_secure_boot_is_disabled)
{
	install_firmware_tree();
	std::vector<uint8_t> tree = file_tree();
	// Longer than its header says: the bytes beyond are ignored.
	tree.resize(tree.size() + 100, 0xee);
	files.add_file(own_volume, u"boards\\board.dtb", tree);
	set_options(u"console=ttyAMA0 dtb=/boards/board.dtb");
	ASSERT_TRUE(run_step("console=ttyAMA0 dtb=/boards/board.dtb").handed_over());
	EXPECT_EQ(console_lines(), (std::vector<std::string>{"EFI stub: Using DTB from command line",
							     "EFI stub: Exiting boot services..."}));
	EXPECT_EQ(property(handed_tree(), "/", "model"), text_bytes("from a file"));
	EXPECT_EQ(property(handed_tree(), "/chosen", "bootargs"), text_bytes("console=ttyAMA0 dtb=/boards/board.dtb"));
	EXPECT_TRUE(property(handed_tree(), "/chosen", "orvik,uefi-mmap-start"));
	EXPECT_EQ(fdt_num_mem_rsv(handed_tree()), 0);
	// The loaded tree stays allocated beside the new one.
	EXPECT_EQ(fw.outstanding_pages(), baseline_pages + 512 + (tree.size() + 4095) / 4096);
}

TEST_F(dtb_step, no_file_named_or_only_empty_ones_leave_the_firmware_tree)
{
	install_firmware_tree();
	files.add_file(own_volume, u"empty.dtb", {});
	for (const char16_t *options : {u"console=ttyAMA0", u"dtb=empty.dtb"}) {
		set_options(options);
		fw.clear_console();
		handed.reset();
		boot_services_gone = false;
		events.clear();
		ASSERT_TRUE(run_step("x").handed_over());
		EXPECT_EQ(console_lines(), (std::vector<std::string>{"EFI stub: Using DTB from configuration table",
								     "EFI stub: Exiting boot services..."}));
		EXPECT_EQ(property(handed_tree(), "/", "model"), text_bytes("from the firmware"));
	}
}

TEST_F(dtb_step, secure_boot_not_disabled_ignores_dtb_and_opens_nothing)
{
	const EFI_GUID global = EFI_GLOBAL_VARIABLE;
	files.add_file(own_volume, u"board.dtb", file_tree());
	set_options(u"dtb=board.dtb");
	// "SecureBoot" that cannot be read: undetermined, treated as enabled.
	fw.set_variable(u"SecureBoot", global, 6, {1, 0});
	ASSERT_TRUE(run_step("dtb=board.dtb").handed_over());
	EXPECT_EQ(console_lines(), (std::vector<std::string>{
					   "EFI stub: ERROR: Could not determine UEFI Secure Boot status.",
					   "EFI stub: ERROR: Ignoring DTB from command line.",
					   "EFI stub: Generating empty DTB", "EFI stub: Exiting boot services..."}));
	EXPECT_TRUE(files.opened().empty());
	EXPECT_FALSE(property(handed_tree(), "/", "model"));
}

// A failure of the branch: the file's bytes, what must be said before the
// last line, and whether the new tree was taken.
struct dtb_failure {
	const char *name;
	std::vector<uint8_t> (*file)();
	std::vector<std::string> lines;
	bool directory = false; // "board.dtb" is a directory
};

const dtb_failure dtb_failures[] = {
	{"a file that cannot be opened", nullptr,
	 {"EFI stub: ERROR: Failed to open file: board.dtb", "EFI stub: ERROR: Failed to load device tree!"}},
	{"a directory",
	 nullptr,
	 {"EFI stub: ERROR: Cannot load a directory: board.dtb", "EFI stub: ERROR: Failed to load device tree!"},
	 true},
	{"a file shorter than its header says",
	 [] {
		 std::vector<uint8_t> tree = dtb_step::file_tree();
		 tree.resize(tree.size() - 1);
		 return tree;
	 },
	 {"EFI stub: Using DTB from command line", "EFI stub: Exiting boot services...",
	  "EFI stub: ERROR: Truncated device tree! foo!", "EFI stub: ERROR: Unable to construct new device tree."}},
	{"a file whose header is not valid",
	 [] {
		 std::vector<uint8_t> tree = dtb_step::file_tree();
		 tree[0] ^= 0xff;
		 return tree;
	 },
	 {"EFI stub: Using DTB from command line", "EFI stub: Exiting boot services...",
	  "EFI stub: ERROR: Device Tree header not valid!", "EFI stub: ERROR: Unable to construct new device tree."}},
};

class dtb_failures_test : public dtb_step, public ::testing::WithParamInterface<size_t> {};

TEST_P(dtb_failures_test, end_the_step_with_everything_released)
{
	const dtb_failure &c = dtb_failures[GetParam()];
	SCOPED_TRACE(c.name);
	install_firmware_tree();
	if (c.directory)
		files.add_directory(own_volume, u"board.dtb");
	else if (c.file)
		files.add_file(own_volume, u"board.dtb", c.file());
	set_options(u"dtb=board.dtb");
	tree_exit_test::step_result result = run_step("dtb=board.dtb");
	ASSERT_FALSE(result.handed_over());
	EXPECT_EQ(*result.returned, EFI_LOAD_ERROR);
	std::vector<std::string> lines = c.lines;
	lines.push_back(last_line);
	EXPECT_EQ(console_lines(), lines);
	// The loaded tree, the new tree and the runtime copy all went back.
	expect_nothing_held();
}

INSTANTIATE_TEST_SUITE_P(rows, dtb_failures_test, ::testing::Range(size_t(0), std::size(dtb_failures)));

} // namespace
} // namespace inputs_test
