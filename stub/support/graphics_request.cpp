// The "video=efifb:" value: the graphics mode request.
#include "graphics_request.h"

#if defined(ORVIK_HOST)
#include <string.h>
#else
#include "string_routines.h"
#endif

#include "character_class.h"
#include "efi.h"
#include "numbers.h"

// Zero at start.
struct graphics_mode_request graphics_mode_request = {};

namespace {

bool is_digit(char character) { return has_character_class(character, char_class_digit); }

// True at the end of an item (',' or the NUL); moves *p past a ','.
bool take_item_end(const char **p)
{
	if (**p == ',') {
		++*p;
		return true;
	}
	return **p == '\0';
}

// "mode=" and a number (base 0). Records kind 1; false when malformed.
bool read_mode_item(const char **position)
{
	const char *p;
	uint64_t mode = parse_unsigned_number(*position + strlen("mode="), &p, 0);
	if (!take_item_end(&p))
		return false;
	graphics_mode_request.kind = graphics_request_mode_number;
	graphics_mode_request.mode_number = static_cast<uint32_t>(mode);
	*position = p;
	return true;
}

// "WxH", optionally "-rgb", "-bgr" or "-DEPTH". Records kind 2; false when
// malformed.
bool read_resolution_item(const char **position)
{
	const char *p;
	uint64_t width = parse_unsigned_number(*position, &p, 10);
	if (p[0] != 'x' || !is_digit(p[1]))
		return false;
	uint64_t height = parse_unsigned_number(p + 1, &p, 10);
	int32_t format = -1;
	uint64_t depth = 0;
	if (*p == '-') {
		p++;
		if (starts_with(p, "rgb")) {
			format = PixelRedGreenBlueReserved8BitPerColor;
			p += 3;
		} else if (starts_with(p, "bgr")) {
			format = PixelBlueGreenRedReserved8BitPerColor;
			p += 3;
		} else if (is_digit(*p)) {
			depth = parse_unsigned_number(p, &p, 10);
		} else {
			return false;
		}
	}
	if (!take_item_end(&p))
		return false;
	graphics_mode_request.kind = graphics_request_resolution;
	graphics_mode_request.horizontal_resolution = static_cast<uint32_t>(width);
	graphics_mode_request.vertical_resolution = static_cast<uint32_t>(height);
	graphics_mode_request.pixel_format = format;
	graphics_mode_request.pixel_depth = static_cast<uint8_t>(depth);
	*position = p;
	return true;
}

// A keyword item ("auto", "list"). Records kind; false when it is not there.
bool read_keyword_item(const char **position, const char *keyword, uint32_t kind)
{
	if (!starts_with(*position, keyword))
		return false;
	const char *p = *position + strlen(keyword);
	if (!take_item_end(&p))
		return false;
	graphics_mode_request.kind = kind;
	*position = p;
	return true;
}

} // namespace

int starts_with(const char *text, const char *prefix)
{
	return strncmp(text, prefix, strlen(prefix)) == 0 ? 1 : 0;
}

void parse_graphics_mode_request(const char *text)
{
	const char *p = text;
	while (*p != '\0') {
		if (starts_with(p, "mode=") && read_mode_item(&p))
			continue;
		if (is_digit(*p) && read_resolution_item(&p))
			continue;
		if (read_keyword_item(&p, "auto", graphics_request_auto) ||
		    read_keyword_item(&p, "list", graphics_request_list))
			continue;
		// Unknown or malformed: skip past the next ','.
		while (*p != '\0' && *p != ',')
			p++;
		if (*p == ',')
			p++;
	}
}
