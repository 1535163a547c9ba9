// The firmware every test of this folder starts from: the simulated
// firmware with file services, the image's own volume as its DeviceHandle,
// load options of the test's choosing, and a recording TCG2 protocol on
// demand. What the firmware holds when the options are set is the baseline
// that a call must return to when it fails.
#ifndef ORVIK_TESTS_INPUTS_FIXTURE_H
#define ORVIK_TESTS_INPUTS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "simfw.h"

namespace inputs_test {

// One HashLogExtendEvent call.
struct measurement {
	uint64_t address;
	uint64_t length;
	uint32_t pcr;
	uint32_t tag;
};

class inputs_fixture : public ::testing::Test {
public:
	inputs_fixture();
	~inputs_fixture() override;

	// The options as the image's LoadOptions (UTF-16, no NUL added), in a
	// pool of the firmware; takes the baseline.
	void set_options(const std::u16string &options);
	// Takes what the firmware holds now as the baseline.
	void take_baseline();
	// Pools, pages and file handles as at the baseline.
	void expect_nothing_held() const;
	// The console's lines, without carriage returns.
	std::vector<std::string> console_lines() const;
	// A recording TCG2 protocol whose HashLogExtendEvent returns result.
	void install_tcg2(EFI_STATUS result = EFI_SUCCESS);
	// The bytes at a 32-bit address.
	static std::vector<uint8_t> bytes_at(uint32_t address, uint32_t size);
	// A deterministic pattern of size bytes, different for each seed.
	static std::vector<uint8_t> pattern(size_t size, uint8_t seed);

	simfw::firmware fw;
	simfw::file_services files;
	EFI_HANDLE own_volume;
	EFI_LOADED_IMAGE_PROTOCOL image = {};
	uint32_t baseline_pools = 0;
	uint64_t baseline_pages = 0;

	EFI_TCG2_PROTOCOL tcg2 = {};
	EFI_STATUS tcg2_result = EFI_SUCCESS;
	std::vector<measurement> measurements;
	static inputs_fixture *active;
};

} // namespace inputs_test

#endif
