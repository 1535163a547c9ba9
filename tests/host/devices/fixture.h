// The devices tests' fixture: a simulated firmware with the settings at
// their initial values, and readers of what the system left behind.
#ifndef ORVIK_TESTS_DEVICES_FIXTURE_H
#define ORVIK_TESTS_DEVICES_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "devices.h"
#include "simfw.h"
#include "simfw_devices.h"

class devices_test : public ::testing::Test {
protected:
	devices_test();

	// The console's text since the firmware was made, carriage returns
	// removed.
	std::string console() const;

	simfw::firmware fw;
};

// The expected contents of a filled display-information table, written at
// the record's offsets byte by byte (independent of the record's type).
struct expected_display {
	uint16_t width, height, bits_per_pixel;
	uint64_t base;
	uint32_t frame_bytes;
	uint16_t line_bytes;
	uint8_t channels[8]; // red, green, blue, reserved: bits and shift each
	uint32_t fill_flags;
};
std::array<uint8_t, 64> display_bytes(const expected_display &e);
std::array<uint8_t, 64> bytes_of(const display_info_table *record);

#endif
