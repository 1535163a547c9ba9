/*
 * Puts the settings shared between tests back to a known state and turns records into comparable
 * bytes. The constructor resets the message threshold and the mode request, which are globals that
 * a test may change. Expected and actual records both become 64-byte arrays, so a stray write
 * between fields shows too.
 */
#include "fixture.h"

#include <cstring>

#include "console.h"
#include "graphics_request.h"

devices_test::devices_test()
{
	message_threshold = 7;
	graphics_mode_request = {};
}

std::string devices_test::console() const
{
	std::string text = fw.console_text(), out;
	for (char c : text)
		if (c != '\r')
			out += c;
	return out;
}

namespace {

void put(std::array<uint8_t, 64> &b, size_t at, uint64_t value, size_t bytes)
{
	for (size_t i = 0; i < bytes; i++)
		b[at + i] = uint8_t(value >> (8 * i));
}

} // namespace

std::array<uint8_t, 64> display_bytes(const expected_display &e)
{
	std::array<uint8_t, 64> b = {};
	put(b, 0x0f, 0x70, 1);
	put(b, 0x12, e.width, 2);
	put(b, 0x14, e.height, 2);
	put(b, 0x16, e.bits_per_pixel, 2);
	put(b, 0x18, uint32_t(e.base), 4);
	put(b, 0x1c, e.frame_bytes, 4);
	put(b, 0x24, e.line_bytes, 2);
	for (size_t i = 0; i < 8; i++)
		b[0x26 + i] = e.channels[i];
	put(b, 0x32, 1, 1);
	put(b, 0x36, e.fill_flags, 4);
	// The base is stored in two halves: 0x1234500000 puts 0x34500000 at 0x18 and 0x12 here.
	put(b, 0x3a, e.base >> 32, 4);
	return b;
}

std::array<uint8_t, 64> bytes_of(const display_info_table *record)
{
	std::array<uint8_t, 64> b;
	std::memcpy(b.data(), record, 64);
	return b;
}
