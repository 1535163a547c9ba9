// acquire_initrd: the LoadFile2 route with its probe and measurement, the
// fall-back to "initrd=" files, the published initrd_location, and every
// failure with what it releases.
#include <cstring>
#include <functional>
#include <iterator>

#include "file_inputs.h"
#include "fixture.h"
#include "options.h"

using simfw::service;

namespace inputs_test {
namespace {

const EFI_GUID initrd_guid = ORVIK_EFI_INITRD_MEDIA_GUID;
constexpr uint32_t hard_limit = 0x4fffffff;

// The raw bytes of the path object the loader itself searches with, so a provider installed on
// them is one it can find.
std::vector<uint8_t> media_path()
{
	const uint8_t *at = reinterpret_cast<const uint8_t *>(&initrd_media_device_path);
	return std::vector<uint8_t>(at, at + sizeof(initrd_media_device_path));
}

class initrd : public inputs_fixture {
public:
	// A provider on the vendor media path serving data.
	void provide(const std::vector<uint8_t> &data)
	{
		provider.data = data;
		simfw::install_load_file2(fw, provider, media_path());
		// Taken again because the provider was installed after set_options took its own baseline.
		take_baseline();
	}
	EFI_STATUS run(EFI_LOADED_IMAGE_PROTOCOL *with = nullptr, bool use_image = true)
	{
		// Cleared before each call, so a test that expects null afterwards sees that this call
		// published nothing.
		published = nullptr;
		// The soft limit lies above the hard one, which leaves the file route a single allocation
		// attempt. With use_image false the loader gets a null image, whatever "with" holds.
		return acquire_initrd(use_image ? (with ? with : &image) : nullptr, 0xffffffff, hard_limit,
				      &published);
	}
	const initrd_location *table() const
	{
		return static_cast<const initrd_location *>(fw.config_table(initrd_guid));
	}
	simfw::load_file2_provider provider = {};
	initrd_location *published = nullptr;
};

TEST_F(initrd, the_vendor_media_path_is_the_guid_node_and_end)
{
	// Type 4, subtype 3, length 20: a 4-byte header and the 16-byte GUID, whose first three fields
	// are stored little-endian. The End node 7f ff 04 00 brings the total to 24.
	const uint8_t expected[24] = {4, 3, 20, 0, 0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
				      0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 4, 0};
	EXPECT_EQ(media_path(), std::vector<uint8_t>(expected, expected + 24));
}

TEST_F(initrd, noinitrd_looks_for_nothing)
{
	files.add_file(own_volume, u"r", {1});
	set_options(u"initrd=r");
	provide({1, 2, 3});
	// A file and a provider are both on offer here, so the empty journal below shows that the
	// option is tested before any firmware call.
	opt_noinitrd = 1;
	EXPECT_EQ(run(), EFI_SUCCESS);
	EXPECT_TRUE(fw.journal().empty());
	EXPECT_TRUE(provider.calls.empty());
	EXPECT_EQ(table(), nullptr);
	EXPECT_EQ(published, nullptr);
}

TEST_F(initrd, nothing_to_be_had_is_success_without_a_table)
{
	set_options(u"root=/dev/vda");
	EXPECT_EQ(run(), EFI_SUCCESS);
	// A null loaded image opens no file either.
	files.add_file(own_volume, u"r", {1});
	set_options(u"initrd=r");
	// The options now name a file that exists, so only the null image keeps it from being opened.
	EXPECT_EQ(run(nullptr, false), EFI_SUCCESS);
	EXPECT_TRUE(files.opened().empty());
	EXPECT_EQ(table(), nullptr);
	EXPECT_EQ(published, nullptr);
	EXPECT_EQ(fw.console_text(), "");
	expect_nothing_held();
}

TEST_F(initrd, the_provider_serves_and_the_ram_disk_is_measured)
{
	install_tcg2();
	// A usable file stands beside the provider; that it is never opened proves the provider comes
	// first.
	files.add_file(own_volume, u"r", {1});
	set_options(u"initrd=r");
	std::vector<uint8_t> data = pattern(8000000, 5);
	provide(data);
	ASSERT_EQ(run(), EFI_SUCCESS);
	std::vector<simfw::call_record> pages = fw.calls_of(service::AllocatePages);
	ASSERT_EQ(pages.size(), 1u);
	// 8000000 / 4096 is 1953.125, rounded up to 1954 pages.
	EXPECT_EQ(pages[0].args[2], 1954u);
	EXPECT_EQ(pages[0].args[3], hard_limit);
	ASSERT_NE(table(), nullptr);
	EXPECT_EQ(published, table());
	EXPECT_EQ(table()->byte_count, 8000000u);
	EXPECT_EQ(table()->start_address, uint32_t(pages[0].out));
	EXPECT_EQ(bytes_at(table()->start_address, 8000000), data);
	EXPECT_EQ(fw.pool_type(table()), EfiLoaderData);
	// Both calls name what follows the provider's path: the End node.
	ASSERT_EQ(provider.calls.size(), 2u);
	for (const auto &call : provider.calls) {
		EXPECT_EQ(call.path, simfw::end_node());
		EXPECT_FALSE(call.boot_policy);
	}
	// The first call is the size probe and passes no buffer; the second one fills the pages
	// allocated in between.
	EXPECT_EQ(provider.calls[0].buffer, 0u);
	ASSERT_EQ(measurements.size(), 1u);
	EXPECT_EQ(measurements[0].address, table()->start_address);
	EXPECT_EQ(measurements[0].length, 8000000u);
	EXPECT_EQ(measurements[0].pcr, 9u);
	EXPECT_EQ(measurements[0].tag, 0x8f3b22ecu);
	EXPECT_EQ(console_lines(),
		  (std::vector<std::string>{"EFI stub: Loaded initrd from ORVIK_EFI_INITRD_MEDIA_GUID device path",
					    "EFI stub: Measured initrd data into PCR 9"}));
	// "initrd=" is not looked at.
	EXPECT_TRUE(files.opened().empty());
	// On success the RAM disk's pages and the one pool of the published record stay allocated,
	// because the table refers to both.
	EXPECT_EQ(fw.outstanding_pages(), baseline_pages + 1954);
	EXPECT_EQ(fw.outstanding_pools(), baseline_pools + 1);
}

TEST_F(initrd, files_from_the_command_line_are_published_unmeasured)
{
	install_tcg2();
	std::vector<uint8_t> data = pattern(3 << 20, 6);
	files.add_file(own_volume, u"boot\\initrd.img", data);
	set_options(u"console=ttyAMA0 initrd=/boot/initrd.img");
	ASSERT_EQ(run(), EFI_SUCCESS);
	ASSERT_NE(table(), nullptr);
	EXPECT_EQ(table()->byte_count, 3145728u);
	EXPECT_EQ(bytes_at(table()->start_address, table()->byte_count), data);
	// The TCG2 protocol is installed and would have recorded a call, so an empty list means that
	// the file route never asks for a measurement.
	EXPECT_TRUE(measurements.empty());
	EXPECT_EQ(console_lines(), std::vector<std::string>{"EFI stub: Loaded initrd from command line option"});
	// Soft 0xffffffff is not below the hard limit: one attempt, below it.
	std::vector<simfw::call_record> pages = fw.calls_of(service::AllocatePages);
	ASSERT_EQ(pages.size(), 1u);
	EXPECT_EQ(pages[0].args[3], hard_limit);
}

TEST_F(initrd, an_empty_ram_disk_is_published_and_not_measured)
{
	install_tcg2();
	provide(pattern(100, 1));
	// The provider still has 100 bytes to offer, but its second LoadFile reports 0. The record
	// must carry this reported size, not the one the probe gave.
	provider.loaded_size = 0;
	ASSERT_EQ(run(), EFI_SUCCESS);
	ASSERT_NE(table(), nullptr);
	EXPECT_EQ(table()->byte_count, 0u);
	EXPECT_TRUE(measurements.empty());
	EXPECT_EQ(console_lines(),
		  std::vector<std::string>{"EFI stub: Loaded initrd from ORVIK_EFI_INITRD_MEDIA_GUID device path"});
}

TEST_F(initrd, a_failed_measurement_only_drops_its_line)
{
	install_tcg2(EFI_DEVICE_ERROR);
	provide(pattern(100, 1));
	ASSERT_EQ(run(), EFI_SUCCESS);
	EXPECT_NE(table(), nullptr);
	// The line about PCR 9 is absent and a warning takes its place, while the RAM disk stays
	// published and the status stays success.
	EXPECT_EQ(console_lines(),
		  (std::vector<std::string>{"EFI stub: Loaded initrd from ORVIK_EFI_INITRD_MEDIA_GUID device path",
					    "EFI stub: WARNING: Failed to measure data for event 0: 0x80000007"}));
}

TEST_F(initrd, no_pages_below_the_hard_limit_falls_back_only_when_not_found)
{
	files.add_file(own_volume, u"r", pattern(10, 1));
	set_options(u"initrd=r");
	provide(pattern(100, 2));
	// Only the first allocation fails, the one for the provider's data. The file route makes the
	// second and gets its pages.
	fw.fail_call(service::AllocatePages, 1, EFI_NOT_FOUND);
	ASSERT_EQ(run(), EFI_SUCCESS);
	ASSERT_NE(table(), nullptr);
	// The two sources differ in seed and length, so these bytes can only have come from the file.
	EXPECT_EQ(bytes_at(table()->start_address, table()->byte_count), pattern(10, 1));
	EXPECT_EQ(console_lines(), std::vector<std::string>{"EFI stub: Loaded initrd from command line option"});
}

// A failure of the route: what is arranged, what must be said and returned.
struct initrd_failure {
	const char *name;
	// Runs after the common file, options and provider are in place, so a row may replace or
	// remove them.
	std::function<void(initrd &)> arrange;
	EFI_STATUS status;
	// The whole console output in order; a line too many fails the row as well.
	std::vector<std::string> lines;
};

// The last hex digit is the status code: 1 is EFI_LOAD_ERROR, 7 a device error, 9 out of
// resources, e not found and f access denied. Both strings must stay above the failures table,
// whose initializer copies them: objects in one source are initialized in the order they are
// defined.
const std::string load_error = "EFI stub: ERROR: Failed to load initrd: 0x80000001";
const std::string loaded_line = "EFI stub: Loaded initrd from ORVIK_EFI_INITRD_MEDIA_GUID device path";

// Errors of the boot services come back unchanged, while an error from LoadFile is turned into
// EFI_LOAD_ERROR. A probe that succeeds is refused too, since it was given no buffer to load into.
const initrd_failure failures[] = {
	{"LocateDevicePath", [](initrd &t) { t.fw.fail_call(service::LocateDevicePath, 0, EFI_DEVICE_ERROR); },
	 EFI_DEVICE_ERROR, {"EFI stub: ERROR: Failed to load initrd: 0x80000007"}},
	{"HandleProtocol", [](initrd &t) { t.fw.fail_call(service::HandleProtocol, 0, EFI_ACCESS_DENIED); },
	 EFI_ACCESS_DENIED, {"EFI stub: ERROR: Failed to load initrd: 0x8000000f"}},
	{"size probe answers success", [](initrd &t) { t.provider.probe_result = EFI_SUCCESS; }, EFI_LOAD_ERROR,
	 {load_error}},
	{"size probe fails", [](initrd &t) { t.provider.probe_result = EFI_DEVICE_ERROR; }, EFI_LOAD_ERROR,
	 {load_error}},
	{"pages: out of resources", [](initrd &t) { t.fw.fail_call(service::AllocatePages, 0, EFI_OUT_OF_RESOURCES); },
	 EFI_OUT_OF_RESOURCES, {"EFI stub: ERROR: Failed to load initrd: 0x80000009"}},
	{"second LoadFile", [](initrd &t) { t.provider.load_result = EFI_DEVICE_ERROR; }, EFI_LOAD_ERROR,
	 {load_error}},
	// Released by the size the pages were taken for, not the smaller one
	// the second LoadFile reported.
	{"pool for the record",
	 [](initrd &t) {
		 // The pages were taken for 20000 bytes, which is 5 pages. Freeing by the reported 10
		 // bytes would return one page and leave 4 held.
		 t.provider.loaded_size = 10;
		 t.fw.fail_call(service::AllocatePool, 0, EFI_OUT_OF_RESOURCES);
	 },
	 EFI_OUT_OF_RESOURCES, {loaded_line, "EFI stub: ERROR: Failed to load initrd: 0x80000009"}},
	{"InstallConfigurationTable",
	 [](initrd &t) {
		 t.provider.loaded_size = 10;
		 // By now the record has its pool, so both the pool and the pages have to go back.
		 t.fw.fail_call(service::InstallConfigurationTable, 0, EFI_OUT_OF_RESOURCES);
	 },
	 EFI_OUT_OF_RESOURCES, {loaded_line, "EFI stub: ERROR: Failed to load initrd: 0x80000009"}},
	// The file route: the loader's message, then this step's.
	{"an \"initrd=\" file that cannot be opened",
	 [](initrd &t) { t.fw.remove_protocol(t.provider.handle, EFI_GUID(EFI_LOAD_FILE2_PROTOCOL_GUID)); },
	 EFI_NOT_FOUND,
	 {"EFI stub: ERROR: Failed to open file: missing", "EFI stub: ERROR: Failed to load initrd: 0x8000000e"}},
	{"an \"initrd=\" path that names a directory",
	 [](initrd &t) {
		 // Without the provider's protocol the loader turns to "initrd=", which is the route this
		 // row is about.
		 t.fw.remove_protocol(t.provider.handle, EFI_GUID(EFI_LOAD_FILE2_PROTOCOL_GUID));
		 t.files.add_directory(t.own_volume, u"boot");
		 // Replaces "initrd=missing" and takes a new baseline that includes the second options
		 // pool.
		 t.set_options(u"initrd=boot");
	 },
	 EFI_LOAD_ERROR, {"EFI stub: ERROR: Cannot load a directory: boot", load_error}},
	{"the file route's record",
	 [](initrd &t) {
		 t.fw.remove_protocol(t.provider.handle, EFI_GUID(EFI_LOAD_FILE2_PROTOCOL_GUID));
		 // This file exists and holds 5000 bytes, so loading succeeds and its 2 pages must be
		 // released when the table cannot be installed.
		 t.set_options(u"initrd=present");
		 t.fw.fail_call(service::InstallConfigurationTable, 0, EFI_OUT_OF_RESOURCES);
	 },
	 EFI_OUT_OF_RESOURCES,
	 {"EFI stub: Loaded initrd from command line option", "EFI stub: ERROR: Failed to load initrd: 0x80000009"}},
};

// The parameter is an index into failures, which is why the test puts the row's name into the
// trace.
class initrd_failures : public initrd, public ::testing::WithParamInterface<size_t> {};

TEST_P(initrd_failures, are_reported_and_give_everything_back)
{
	const initrd_failure &c = failures[GetParam()];
	SCOPED_TRACE(c.name);
	files.add_file(own_volume, u"present", pattern(5000, 3));
	set_options(u"initrd=missing");
	// Last of the common steps, so the baseline covers the file, the options and the provider
	// before the row changes anything.
	provide(pattern(20000, 4));
	c.arrange(*this);
	EXPECT_EQ(run(), c.status);
	EXPECT_EQ(console_lines(), c.lines);
	EXPECT_EQ(table(), nullptr);
	// The output pointer must stay null as well, or the caller would use a record that has been
	// freed.
	EXPECT_EQ(published, nullptr);
	expect_nothing_held();
}

// The range follows the size of the table, so a new row runs without a change here.
INSTANTIATE_TEST_SUITE_P(rows, initrd_failures, ::testing::Range(size_t(0), std::size(failures)));

TEST_F(initrd, a_provider_that_is_not_found_falls_back_to_files)
{
	// HandleProtocol's EFI_NOT_FOUND, like LocateDevicePath's, means no
	// provider.
	files.add_file(own_volume, u"r", pattern(10, 1));
	set_options(u"initrd=r");
	provide(pattern(100, 2));
	// The first HandleProtocol call is the one for the provider. Later ones work, so the image's
	// volume can still be opened.
	fw.fail_call(service::HandleProtocol, 1, EFI_NOT_FOUND);
	ASSERT_EQ(run(), EFI_SUCCESS);
	ASSERT_NE(table(), nullptr);
	// 10 bytes is the file's size; the provider would have given 100.
	EXPECT_EQ(table()->byte_count, 10u);
}

TEST_F(initrd, a_device_without_a_file_system_is_no_failure)
{
	fw.remove_protocol(own_volume, EFI_GUID(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID));
	set_options(u"initrd=r");
	EXPECT_EQ(run(), EFI_SUCCESS);
	// The file loader still prints its own message, but no "Failed to load initrd" line follows,
	// because acquire_initrd treats this case as having no RAM disk. A file missing from a working
	// volume is reported as a failure instead.
	EXPECT_EQ(console_lines(), std::vector<std::string>{"EFI stub: ERROR: Failed to handle fs_proto"});
	EXPECT_EQ(table(), nullptr);
	expect_nothing_held();
}

} // namespace
} // namespace inputs_test
