/*
 * Gives each test a fresh simulated firmware with one volume and resets the globals a previous
 * test may have changed. set_options and take_baseline fix the counts that expect_nothing_held
 * later compares with, so whatever is allocated after the last baseline counts as held. A
 * measurement travels from the protocol of install_tcg2 through the static active pointer into the
 * fixture's list, so only one fixture may live at a time.
 */
#include "fixture.h"

#include <cstring>

#include "console.h"
#include "file_inputs.h"
#include "options.h"

namespace inputs_test {

inputs_fixture *inputs_fixture::active = nullptr;

namespace {

const EFI_GUID tcg2_guid = EFI_TCG2_PROTOCOL_GUID;

EFI_STATUS EFIAPI record_measurement(EFI_TCG2_PROTOCOL *, UINT64, EFI_PHYSICAL_ADDRESS address,
				     UINT64 length, EFI_TCG2_EVENT *event)
{
	inputs_fixture &t = *inputs_fixture::active;
	uint32_t tag;
	// Byte 18 is where the event data starts: 4 bytes of Size and a packed 14-byte header. That
	// offset is not 4-aligned, hence the copy.
	std::memcpy(&tag, reinterpret_cast<uint8_t *>(event) + 18, 4);
	t.measurements.push_back({address, length, event->Header.PCRIndex, tag});
	return t.tcg2_result;
}

} // namespace

inputs_fixture::inputs_fixture() : files(fw)
{
	active = this;
	message_threshold = 7;
	opt_noinitrd = 0;
	device_path_from_text_cache = nullptr;
	own_volume = files.add_volume("VenHw(own)", simfw::vendor_node(1));
	image.DeviceHandle = own_volume;
	take_baseline();
}

inputs_fixture::~inputs_fixture()
{
	active = nullptr;
	device_path_from_text_cache = nullptr;
	opt_noinitrd = 0;
}

void inputs_fixture::set_options(const std::u16string &options)
{
	size_t size = options.size() * 2;
	// The two extra bytes keep the pool from being empty for u"" and are not counted in
	// LoadOptionsSize. An earlier copy stays allocated, so the baseline is taken anew below.
	void *copy = fw.allocate_pool(EfiLoaderData, size + 2);
	std::memcpy(copy, options.data(), size);
	image.LoadOptions = copy;
	image.LoadOptionsSize = uint32_t(size);
	take_baseline();
}

void inputs_fixture::take_baseline()
{
	baseline_pools = fw.outstanding_pools();
	baseline_pages = fw.outstanding_pages();
}

void inputs_fixture::expect_nothing_held() const
{
	EXPECT_EQ(fw.outstanding_pools(), baseline_pools) << "pools left";
	EXPECT_EQ(fw.outstanding_pages(), baseline_pages) << "pages left";
	EXPECT_EQ(files.open_handles(), 0u) << "file handles left open";
}

std::vector<std::string> inputs_fixture::console_lines() const
{
	return fw.console_lines();
}

void inputs_fixture::install_tcg2(EFI_STATUS result)
{
	tcg2.HashLogExtendEvent = record_measurement;
	tcg2_result = result;
	fw.install_protocol(fw.add_handle(), tcg2_guid, &tcg2);
}

std::vector<uint8_t> inputs_fixture::bytes_at(uint32_t address, uint32_t size)
{
	const uint8_t *at = reinterpret_cast<const uint8_t *>(uintptr_t(address));
	return std::vector<uint8_t>(at, at + size);
}

std::vector<uint8_t> inputs_fixture::pattern(size_t size, uint8_t seed)
{
	std::vector<uint8_t> bytes(size);
	// The sum is done in int, so seed 255 gives 256 and not 0; the unsigned products may wrap.
	uint32_t x = 0x9e3779b9u * (seed + 1);
	for (uint8_t &b : bytes) {
		x = x * 1103515245u + 12345u;
		b = uint8_t(x >> 16);
	}
	return bytes;
}

} // namespace inputs_test
