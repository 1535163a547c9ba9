// load_files_from_command_line: the search in the raw options, the paths,
// both ways of opening a volume, the block's growth, the read loop and every
// failure with its message, status and what it gives back.
#include <cstring>
#include <functional>
#include <iterator>

#include "firmware_memory.h"

#include "file_inputs.h"
#include "fixture.h"

using simfw::service;

namespace inputs_test {
namespace {

const char16_t initrd[] = u"initrd=";
constexpr int32_t initrd_size = 14;
constexpr uint32_t untouched = 0xdeadbeef;

class load_files : public inputs_fixture {
public:
	// Runs the loader with "initrd=" and the given limits.
	EFI_STATUS run(uint32_t soft = 0xffffffff, uint32_t hard = 0xffffffff)
	{
		address = size = untouched;
		return load_files_from_command_line(&image, initrd, initrd_size, soft, hard, &address, &size);
	}
	uint32_t address = untouched;
	uint32_t size = untouched;
};

TEST_F(load_files, a_null_output_does_nothing)
{
	set_options(u"initrd=a");
	uint32_t out;
	EXPECT_EQ(load_files_from_command_line(&image, initrd, initrd_size, ~0u, ~0u, nullptr, &out),
		  EFI_INVALID_PARAMETER);
	EXPECT_EQ(load_files_from_command_line(&image, initrd, initrd_size, ~0u, ~0u, &out, nullptr),
		  EFI_INVALID_PARAMETER);
	EXPECT_TRUE(fw.journal().empty());
}

TEST_F(load_files, options_that_name_nothing_are_not_ready)
{
	// The option text needs at least one unit after it; an odd last byte
	// does not count.
	const std::u16string cases[] = {u"", u"i", u"root=/dev/vda", u"quiet initrd="};
	for (const std::u16string &options : cases) {
		SCOPED_TRACE(std::string(options.begin(), options.end()));
		set_options(options);
		EXPECT_EQ(run(), EFI_NOT_READY);
		EXPECT_EQ(address, 0u);
		EXPECT_EQ(size, 0u);
	}
	set_options(u"initrd=");
	image.LoadOptionsSize = 15;
	EXPECT_EQ(run(), EFI_NOT_READY);
	// Options without an address hold nothing.
	image.LoadOptions = nullptr;
	image.LoadOptionsSize = 40;
	EXPECT_EQ(run(), EFI_NOT_READY);
	EXPECT_EQ(fw.calls(service::AllocatePages), 0u);
	EXPECT_TRUE(files.opened().empty());
	EXPECT_EQ(fw.console_text(), "");
}

TEST_F(load_files, files_go_back_to_back_into_one_block_that_grows_by_pages)
{
	std::vector<uint8_t> first = pattern(3000, 1), second = pattern(2000, 2), third = pattern(100, 3);
	files.add_file(own_volume, u"a", first);
	files.add_file(own_volume, u"b", second);
	files.add_file(own_volume, u"c", third);
	set_options(u"initrd=a initrd=b\ninitrd=c");
	ASSERT_EQ(run(), EFI_SUCCESS);
	EXPECT_EQ(size, 5100u);
	std::vector<uint8_t> all = first;
	all.insert(all.end(), second.begin(), second.end());
	all.insert(all.end(), third.begin(), third.end());
	EXPECT_EQ(bytes_at(address, size), all);
	// One page for the first file, two for the second, none more for the
	// third; the one-page block went back.
	std::vector<simfw::call_record> allocations = fw.calls_of(service::AllocatePages);
	ASSERT_EQ(allocations.size(), 2u);
	EXPECT_EQ(allocations[0].args[2], 1u);
	EXPECT_EQ(allocations[1].args[2], 2u);
	EXPECT_EQ(fw.calls(service::FreePages), 1u);
	EXPECT_EQ(fw.outstanding_pages(), baseline_pages + 2);
	EXPECT_EQ(fw.outstanding_pools(), baseline_pools);
	EXPECT_EQ(files.open_handles(), 0u);
	EXPECT_EQ(fw.console_text(), "");
}

TEST_F(load_files, paths_lose_leading_slashes_and_take_backslashes)
{
	files.add_file(own_volume, u"boot\\dir\\x\"", {1, 2, 3});
	files.add_file(own_volume, u"tab\tcr\r", {4});
	// Found anywhere, also inside another word or between quotes.
	set_options(std::u16string(u"root=x \"xinitrd=//boot/dir/x\" initrd=\\tab\tcr\r\0initrd=/tab\tcr\r", 61));
	ASSERT_EQ(run(), EFI_SUCCESS);
	EXPECT_EQ(files.opened(), (std::vector<std::u16string>{u"boot\\dir\\x\"", u"tab\tcr\r", u"tab\tcr\r"}));
}

TEST_F(load_files, a_path_ends_at_255_units_and_the_search_resumes_there)
{
	std::u16string long_name(255, u'n');
	files.add_file(own_volume, long_name, pattern(10, 1));
	files.add_file(own_volume, u"b", pattern(20, 2));
	set_options(u"initrd=" + long_name + u"initrd=b");
	ASSERT_EQ(run(), EFI_SUCCESS);
	EXPECT_EQ(files.opened(), (std::vector<std::u16string>{long_name, u"b"}));
	EXPECT_EQ(size, 30u);
}

TEST_F(load_files, an_empty_path_is_opened_and_the_search_goes_on_after_the_space)
{
	files.add_file(own_volume, u"b", pattern(20, 2));
	set_options(u"initrd= initrd=b");
	EXPECT_EQ(run(), EFI_NOT_FOUND);
	EXPECT_EQ(files.opened(), std::vector<std::u16string>{u""});
	EXPECT_EQ(console_lines(), std::vector<std::string>{"EFI stub: ERROR: Failed to open file: "});
}

TEST_F(load_files, empty_files_take_no_pages)
{
	files.add_file(own_volume, u"e", {});
	files.add_file(own_volume, u"f", {});
	set_options(u"initrd=e initrd=f");
	EXPECT_EQ(run(), EFI_NOT_READY);
	EXPECT_EQ(address, 0u);
	EXPECT_EQ(size, 0u);
	EXPECT_EQ(fw.calls(service::AllocatePages), 0u);
	expect_nothing_held();
}

TEST_F(load_files, only_the_low_32_bits_of_the_file_size_count_and_short_reads_loop)
{
	simfw::sim_file &f = files.add_file(own_volume, u"a", pattern(5000, 1));
	f.reported_size = 0x100000000ull + 5000;
	f.read_chunk = 1000;
	set_options(u"initrd=a");
	ASSERT_EQ(run(), EFI_SUCCESS);
	EXPECT_EQ(size, 5000u);
	EXPECT_EQ(f.reads, 5u);
	EXPECT_EQ(bytes_at(address, size), f.data);
}

TEST_F(load_files, a_device_path_text_opens_the_file_on_its_volume_by_the_node_path)
{
	files.install_device_path_from_text();
	EFI_HANDLE disk = files.add_volume("VenHw(disk)/HD(1)", [] {
		std::vector<uint8_t> path = simfw::vendor_node(2), hd = simfw::device_path_node(4, 1, {1, 2, 3, 4});
		path.insert(path.end(), hd.begin(), hd.end());
		return path;
	}());
	files.add_file(disk, u"boot\\initrd.img", pattern(100, 7));
	files.add_file(own_volume, u"plain", pattern(50, 8));
	set_options(u"initrd=VenHw(disk)/HD(1)/\\boot/initrd.img initrd=plain initrd=plain");
	ASSERT_EQ(run(), EFI_SUCCESS);
	EXPECT_EQ(size, 200u);
	// The node's PathName is what Open sees; a plain name converts to a
	// File Path alone, which no volume holds, so it is opened on the
	// image's volume.
	EXPECT_EQ(files.opened(), (std::vector<std::u16string>{u"\\boot\\initrd.img", u"plain", u"plain"}));
	EXPECT_EQ(files.converted().size(), 3u);
	// The protocol is looked up once and kept; every converted path is
	// given back.
	EXPECT_EQ(fw.calls(service::LocateProtocol), 1u);
	EXPECT_NE(device_path_from_text_cache, nullptr);
	for (void *converted : files.conversions())
		EXPECT_FALSE(fw.is_live_pool(converted));
	EXPECT_EQ(fw.outstanding_pools(), baseline_pools);
	EXPECT_EQ(bytes_at(address, 100), pattern(100, 7));
	// And kept for a later call.
	release_pages(size, address);
	ASSERT_EQ(run(), EFI_SUCCESS);
	EXPECT_EQ(fw.calls(service::LocateProtocol), 1u);
}

TEST_F(load_files, without_the_text_protocol_each_occurrence_uses_the_own_volume)
{
	files.add_file(own_volume, u"a", pattern(10, 1));
	set_options(u"initrd=a initrd=a");
	ASSERT_EQ(run(), EFI_SUCCESS);
	// A failed look-up is not kept: every occurrence tries again.
	EXPECT_EQ(fw.calls(service::LocateProtocol), 2u);
	EXPECT_EQ(device_path_from_text_cache, nullptr);
	EXPECT_EQ(size, 20u);
}

// A device-path-from-text protocol of the test's own, giving back a copy of
// the bytes it is set to.
std::vector<uint8_t> crafted_path;
simfw::firmware *crafted_firmware;

EFI_DEVICE_PATH_PROTOCOL *EFIAPI convert_to_crafted(const CHAR16 *text)
{
	// Only "b" converts; other texts go to the image's own volume.
	if (text[0] != u'b')
		return nullptr;
	void *copy = crafted_firmware->allocate_pool(EfiBootServicesData, crafted_path.size());
	std::memcpy(copy, crafted_path.data(), crafted_path.size());
	return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(copy);
}

class crafted_nodes : public load_files {
public:
	void use(const std::vector<uint8_t> &node)
	{
		crafted_firmware = &fw;
		protocol.ConvertTextToDevicePath = convert_to_crafted;
		const EFI_GUID guid = EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;
		fw.install_protocol(fw.add_handle(), guid, &protocol);
		disk = files.add_volume("disk", simfw::vendor_node(3));
		crafted_path = simfw::vendor_node(3);
		crafted_path.insert(crafted_path.end(), node.begin(), node.end());
		std::vector<uint8_t> end = simfw::end_node();
		crafted_path.insert(crafted_path.end(), end.begin(), end.end());
	}
	EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL protocol = {};
	EFI_HANDLE disk = nullptr;
};

TEST_F(crafted_nodes, a_node_other_than_a_file_path_is_an_error)
{
	struct node_case {
		const char *name;
		std::vector<uint8_t> node;
		const char *warning;
	};
	const node_case cases[] = {
		{"the volume alone: End", {}, "EFI stub: WARNING: Unexpected device path node type: (7f, ff)"},
		{"another media node", simfw::device_path_node(4, 3, std::vector<uint8_t>(16, 0)),
		 "EFI stub: WARNING: Unexpected device path node type: (4, 3)"},
		// Shorter than its own header: never read past it.
		{"a File Path of length 2", {4, 4, 2, 0}, "EFI stub: WARNING: Unexpected device path node type: (4, 4)"},
	};
	use({});
	files.add_file(own_volume, u"a", pattern(10, 1));
	for (const node_case &c : cases) {
		SCOPED_TRACE(c.name);
		crafted_path = simfw::vendor_node(3);
		crafted_path.insert(crafted_path.end(), c.node.begin(), c.node.end());
		if (c.node.empty() || c.node[2] >= 4) {
			std::vector<uint8_t> end = simfw::end_node();
			crafted_path.insert(crafted_path.end(), end.begin(), end.end());
		}
		// The first file is loaded from the own volume, then the second
		// meets the node.
		set_options(u"initrd=a initrd=b");
		fw.clear_console();
		uint32_t frees = fw.calls(service::FreePages);
		EXPECT_EQ(run(), EFI_LOAD_ERROR);
		EXPECT_EQ(address, untouched);
		EXPECT_EQ(size, untouched);
		EXPECT_EQ(console_lines(), std::vector<std::string>{c.warning});
		EXPECT_EQ(fw.calls(service::FreePages), frees + 1) << "the first file's block";
		expect_nothing_held();
		device_path_from_text_cache = nullptr;
	}
}

TEST_F(crafted_nodes, a_path_name_without_its_nul_is_cut_at_255_units)
{
	std::vector<uint8_t> name;
	for (int i = 0; i < 300; i++)
		name.insert(name.end(), {'q', 0});
	use(simfw::device_path_node(4, 4, name));
	files.add_file(disk, std::u16string(255, u'q'), pattern(10, 1));
	set_options(u"initrd=b");
	ASSERT_EQ(run(), EFI_SUCCESS);
	EXPECT_EQ(files.opened(), std::vector<std::u16string>{std::u16string(255, u'q')});
	EXPECT_EQ(fw.outstanding_pools(), baseline_pools) << "the converted path was not given back";
}

// A path that names a directory, on the image's volume or through the first
// File Path node of a converted text (the firmware makes one node for each
// part of the text): the options, how the directory is made, and the line
// that names the path as the loader used it, not GetInfo's name.
struct directory_case {
	const char *name;
	const char16_t *options;
	std::function<void(crafted_nodes &)> arrange;
	const char *line;
};

const directory_case directory_cases[] = {
	{"a path on the image's volume", u"initrd=/sub/dir",
	 [](crafted_nodes &t) {
		 t.files.add_directory(t.own_volume, u"sub\\dir");
		 t.files.add_file(t.own_volume, u"sub\\dir\\first.img", t.pattern(3000, 1));
	 },
	 "EFI stub: ERROR: Cannot load a directory: sub\\dir"},
	{"the first node of a converted text", u"initrd=boot/first.img",
	 [](crafted_nodes &t) {
		 std::vector<uint8_t> nodes = simfw::file_path_node(u"boot"), last = simfw::file_path_node(u"first.img");
		 nodes.insert(nodes.end(), last.begin(), last.end());
		 t.use(nodes);
		 t.files.add_directory(t.disk, u"boot");
		 t.files.add_file(t.disk, u"boot\\first.img", t.pattern(3000, 1));
	 },
	 "EFI stub: ERROR: Cannot load a directory: boot"},
};

class directory_paths : public crafted_nodes, public ::testing::WithParamInterface<size_t> {};

TEST_P(directory_paths, are_refused_before_any_read_and_give_everything_back)
{
	const directory_case &c = directory_cases[GetParam()];
	SCOPED_TRACE(c.name);
	c.arrange(*this);
	set_options(c.options);
	EXPECT_EQ(run(), EFI_LOAD_ERROR);
	EXPECT_EQ(console_lines(), std::vector<std::string>{c.line});
	EXPECT_EQ(address, untouched);
	EXPECT_EQ(size, untouched);
	EXPECT_EQ(fw.calls(service::Read), 0u);
	EXPECT_EQ(fw.calls(service::AllocatePages), 0u);
	// The directory, then the root.
	std::vector<simfw::call_record> opens = fw.calls_of(service::Open), roots = fw.calls_of(service::OpenVolume),
					closes = fw.calls_of(service::Close);
	ASSERT_EQ(opens.size(), 1u);
	ASSERT_EQ(roots.size(), 1u);
	ASSERT_EQ(closes.size(), 2u);
	EXPECT_EQ(closes[0].args[0], opens[0].out);
	EXPECT_EQ(closes[1].args[0], roots[0].out);
	expect_nothing_held();
}

INSTANTIATE_TEST_SUITE_P(rows, directory_paths, ::testing::Range(size_t(0), std::size(directory_cases)));

TEST_F(load_files, open_volume_on_the_first_way_falls_back_only_for_not_found_or_unsupported)
{
	files.install_device_path_from_text();
	EFI_HANDLE disk = files.add_volume("disk", simfw::vendor_node(4));
	files.add_file(disk, u"a", pattern(10, 1));
	files.add_file(own_volume, u"a", pattern(10, 2));
	for (EFI_STATUS status : {EFI_NOT_FOUND, EFI_UNSUPPORTED}) {
		files.fail_open_volume(disk, status);
		set_options(u"initrd=disk/a");
		fw.clear_console();
		ASSERT_EQ(run(), EFI_SUCCESS);
		// The message first, then the image's own volume by the node's
		// PathName.
		EXPECT_EQ(console_lines(), std::vector<std::string>{"EFI stub: ERROR: Failed to open volume"});
		EXPECT_EQ(bytes_at(address, size), pattern(10, 2));
		EXPECT_EQ(files.opened().back(), u"a");
	}
	files.fail_open_volume(disk, EFI_DEVICE_ERROR);
	files.add_file(own_volume, u"b", pattern(10, 3));
	set_options(u"initrd=b initrd=disk/a");
	fw.clear_console();
	EXPECT_EQ(run(), EFI_DEVICE_ERROR);
	EXPECT_EQ(console_lines(), std::vector<std::string>{"EFI stub: ERROR: Failed to open volume"});
	expect_nothing_held();
}

// One failure row: what goes wrong at the second of two files, and what
// the loader must say and return. The first file's block is discarded.
struct failure_case {
	const char *name;
	std::function<void(load_files &, simfw::sim_file &)> arrange;
	EFI_STATUS status;
	const char *line;
};

TEST_F(load_files, every_failure_discards_the_files_before_it)
{
	const failure_case cases[] = {
		{"no file system on the image's device",
		 [](load_files &t, simfw::sim_file &) {
			 t.fw.fail_call(service::HandleProtocol, t.fw.calls(service::HandleProtocol) + 2, EFI_UNSUPPORTED);
		 },
		 EFI_UNSUPPORTED, "EFI stub: ERROR: Failed to handle fs_proto"},
		{"OpenVolume of the image's volume",
		 [](load_files &t, simfw::sim_file &) {
			 t.files.fail_open_volume(t.own_volume, EFI_VOLUME_CORRUPTED, t.files.open_volume_calls() + 2);
		 },
		 EFI_VOLUME_CORRUPTED, "EFI stub: ERROR: Failed to open volume"},
		{"Open", [](load_files &, simfw::sim_file &f) { f.open_status = EFI_ACCESS_DENIED; }, EFI_ACCESS_DENIED,
		 "EFI stub: ERROR: Failed to open file: dir\\second"},
		{"GetInfo", [](load_files &, simfw::sim_file &f) { f.info_status = EFI_DEVICE_ERROR; }, EFI_DEVICE_ERROR,
		 "EFI stub: ERROR: Failed to get file info"},
		{"pages for the grown block",
		 [](load_files &t, simfw::sim_file &) {
			 t.fw.fail_call(service::AllocatePages, t.fw.calls(service::AllocatePages) + 2, EFI_OUT_OF_RESOURCES);
		 },
		 EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files"},
		{"Read",
		 [](load_files &, simfw::sim_file &f) {
			 f.fail_read = 2;
			 f.read_chunk = 1000;
		 },
		 EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to read file"},
		{"Read that gives no bytes", [](load_files &, simfw::sim_file &f) { f.reads_nothing = true; },
		 EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to read file"},
		{"a total past 32 bits", [](load_files &, simfw::sim_file &f) { f.reported_size = 0xfffff000; },
		 EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files"},
		{"a directory",
		 [](load_files &t, simfw::sim_file &) { t.files.add_directory(t.own_volume, u"dir\\second"); },
		 EFI_LOAD_ERROR, "EFI stub: ERROR: Cannot load a directory: dir\\second"},
		{"a file info that does not fit 592 bytes",
		 [](load_files &, simfw::sim_file &f) { f.info_name = std::u16string(256, u'l'); },
		 EFI_BUFFER_TOO_SMALL, "EFI stub: ERROR: Failed to get file info"},
	};
	for (const failure_case &c : cases) {
		SCOPED_TRACE(c.name);
		files.fail_open_volume(own_volume, EFI_SUCCESS);
		files.add_file(own_volume, u"first", pattern(3000, 1));
		simfw::sim_file &second = files.add_file(own_volume, u"dir\\second", pattern(5000, 2));
		set_options(u"initrd=first initrd=dir/second");
		c.arrange(*this, second);
		fw.clear_console();
		EXPECT_EQ(run(), c.status);
		EXPECT_EQ(console_lines(), std::vector<std::string>{c.line});
		EXPECT_EQ(address, untouched);
		EXPECT_EQ(size, untouched);
		expect_nothing_held();
	}
}

TEST_F(load_files, a_soft_limit_below_the_hard_one_is_tried_first)
{
	files.add_file(own_volume, u"a", pattern(10, 1));
	set_options(u"initrd=a");
	// No memory below the soft limit: the hard limit.
	fw.fail_call(service::AllocatePages, 1, EFI_OUT_OF_RESOURCES);
	ASSERT_EQ(run(0x4fffffff, 0x5fffffff), EFI_SUCCESS);
	std::vector<simfw::call_record> tries = fw.calls_of(service::AllocatePages);
	ASSERT_EQ(tries.size(), 2u);
	EXPECT_EQ(tries[0].args[3], 0x4fffffffu);
	EXPECT_EQ(tries[1].args[3], 0x5fffffffu);
	EXPECT_LE(address + 4096ull, 0x60000000u);
	release_pages(size, address);

	// Any other failure of the soft attempt is final.
	fw.fail_call(service::AllocatePages, 3, EFI_NOT_FOUND);
	EXPECT_EQ(run(0x4fffffff, 0x5fffffff), EFI_NOT_FOUND);
	EXPECT_EQ(fw.calls(service::AllocatePages), 3u);

	// A soft limit at or above the hard one: the hard limit only.
	for (uint32_t soft : {0x5fffffffu, 0xffffffffu}) {
		fw.fail_call(service::AllocatePages, fw.calls(service::AllocatePages) + 1, EFI_OUT_OF_RESOURCES);
		EXPECT_EQ(run(soft, 0x5fffffff), EFI_OUT_OF_RESOURCES);
		EXPECT_EQ(fw.calls_of(service::AllocatePages).back().args[3], 0x5fffffffu);
	}
	EXPECT_EQ(fw.calls(service::AllocatePages), 5u);
	expect_nothing_held();
}

} // namespace
} // namespace inputs_test
