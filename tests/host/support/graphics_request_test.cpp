// The "video=efifb:" request parser.
#include "graphics_request.h"

#include <gtest/gtest.h>

#include <string>

#include "settings.h"

namespace {

// A plain copy of the fields the parser sets, so that a whole record can be compared and printed
// at once.
struct request {
	uint32_t kind;
	uint32_t first; // mode number or width
	uint32_t height;
	// The cases expect 0 for "-rgb", 1 for "-bgr" and -1 for a resolution that names no format.
	int32_t format;
	// Eight bits wide, so a depth of 256 arrives as 0.
	uint8_t depth;
};

request current_request()
{
	// The keyword struct is required: the variable has the same name as its type and hides it.
	const struct graphics_mode_request &r = graphics_mode_request;
	// The mode number and the width share one place in the record, which is why a width can be
	// read through mode_number.
	return {r.kind, r.mode_number, r.vertical_resolution, r.pixel_format, r.pixel_depth};
}

bool operator==(const request &a, const request &b)
{
	return a.kind == b.kind && a.first == b.first && a.height == b.height && a.format == b.format &&
	       a.depth == b.depth;
}

std::ostream &operator<<(std::ostream &out, const request &r)
{
	// The depth is converted because a uint8_t would be printed as a character.
	return out << "{kind " << r.kind << ", " << r.first << ", " << r.height << ", format " << r.format
		   << ", depth " << int(r.depth) << "}";
}

TEST(GraphicsRequest, ItemsAndTheRecordTheyLeave)
{
	struct request_case {
		const char *text;
		request expected;
	};
	// The kinds are 1 for a mode number, 2 for a resolution, 3 for "auto" and 4 for "list". Items
	// are separated by commas, the last valid one decides, and an invalid or empty one is skipped
	// without a trace. An item writes only its own fields: "1024x768,mode=5" replaces the width by
	// 5 but keeps the height 768 and format -1. Numbers keep their low 32 bits, so 4294967297 is
	// 1.
	const request_case cases[] = {
		{"", {0, 0, 0, 0, 0}},
		{"auto", {3, 0, 0, 0, 0}},
		{"list", {4, 0, 0, 0, 0}},
		{"list,auto", {3, 0, 0, 0, 0}},
		{"auto,list", {4, 0, 0, 0, 0}},
		{"1024x768", {2, 1024, 768, -1, 0}},
		{"800x600-bgr", {2, 800, 600, 1, 0}},
		{"640x480-rgb", {2, 640, 480, 0, 0}},
		{"1920x1080-24", {2, 1920, 1080, -1, 24}},
		{"1920x1080-256", {2, 1920, 1080, -1, 0}},
		{"mode=0x3", {1, 3, 0, 0, 0}},
		{"mode=010", {1, 8, 0, 0, 0}},
		{"mode=", {1, 0, 0, 0, 0}},
		{"mode=,auto", {3, 0, 0, 0, 0}},
		{"mode=3,1024x768", {2, 1024, 768, -1, 0}},
		{"1024x768,mode=5", {1, 5, 768, -1, 0}},
		{"1024x768,bogus", {2, 1024, 768, -1, 0}},
		{"mode=abc", {0, 0, 0, 0, 0}},
		{"mode=5x", {0, 0, 0, 0, 0}},
		{"1024X768", {0, 0, 0, 0, 0}},
		{"1024x", {0, 0, 0, 0, 0}},
		{"1024x-768", {0, 0, 0, 0, 0}},
		{"x768", {0, 0, 0, 0, 0}},
		{"1024x768-RGB", {0, 0, 0, 0, 0}},
		{"1024x768-rgbx", {0, 0, 0, 0, 0}},
		{"1024x768-", {0, 0, 0, 0, 0}},
		{"1024x768-24x", {0, 0, 0, 0, 0}},
		{"autox", {0, 0, 0, 0, 0}},
		{"AUTO", {0, 0, 0, 0, 0}},
		{" auto", {0, 0, 0, 0, 0}},
		{",,auto", {3, 0, 0, 0, 0}},
		{"bogus,1024x768-bgr,junk", {2, 1024, 768, 1, 0}},
		{"4294967297x2", {2, 1, 2, -1, 0}},
	};
	for (const request_case &c : cases) {
		SCOPED_TRACE(c.text);
		// The parser leaves fields it does not write as they were, so without a reset one case
		// would show through in the next.
		reset_settings();
		parse_graphics_mode_request(c.text);
		EXPECT_EQ(current_request(), c.expected);
	}
	reset_settings();
}

TEST(GraphicsRequest, LaterRequestsOverwriteOnlyWhatTheyWrite)
{
	reset_settings();
	parse_graphics_mode_request("800x600-bgr");
	parse_graphics_mode_request("auto");
	// "auto" changes the kind alone; the resolution and format of the first request remain.
	EXPECT_EQ(current_request(), (request{3, 800, 600, 1, 0}));
	parse_graphics_mode_request("bogus,,");
	EXPECT_EQ(current_request(), (request{3, 800, 600, 1, 0}));
	parse_graphics_mode_request("mode=2");
	// The mode number takes the place of the width 800, while the height 600 and the format stay.
	EXPECT_EQ(current_request(), (request{1, 2, 600, 1, 0}));
	reset_settings();
}

TEST(GraphicsRequest, StartsWith)
{
	// The result is 1 or 0, letter case matters, and an empty prefix matches any text.
	EXPECT_EQ(starts_with("efifb:list", "efifb:"), 1);
	EXPECT_EQ(starts_with("efifb", "efifb:"), 0);
	EXPECT_EQ(starts_with("EFIFB:", "efifb:"), 0);
	EXPECT_EQ(starts_with("anything", ""), 1);
}

} // namespace
