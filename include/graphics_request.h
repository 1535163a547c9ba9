/*
 * The graphics mode asked for by the "video=efifb:" option, recorded by the
 * option parser and carried out by the graphics step.
 */
#ifndef ORVIK_GRAPHICS_REQUEST_H
#define ORVIK_GRAPHICS_REQUEST_H

#include <stdint.h>

constexpr uint32_t graphics_request_none = 0;
constexpr uint32_t graphics_request_mode_number = 1;
constexpr uint32_t graphics_request_resolution = 2;
constexpr uint32_t graphics_request_auto = 3;
constexpr uint32_t graphics_request_list = 4;

struct graphics_mode_request {
	uint32_t kind; // graphics_request_none .. graphics_request_list
	union {
		uint32_t mode_number;	       // kind 1
		uint32_t horizontal_resolution; // kind 2
	};
	uint32_t vertical_resolution; // kind 2
	int32_t pixel_format;	      // kind 2: -1 any, else an EFI_GRAPHICS_PIXEL_FORMAT (0, 1)
	uint8_t pixel_depth;	      // kind 2: bits per pixel, 0 any
};

// The request; all zero (kind none) at start.
extern struct graphics_mode_request graphics_mode_request;

// Records the items of text, the value after "efifb:", in
// graphics_mode_request: "mode=N", "WxH" with an optional "-rgb", "-bgr" or
// "-DEPTH", "auto" and "list", separated by ','. The last accepted item
// decides; other items are skipped.
void parse_graphics_mode_request(const char *text);

// 1 when text begins with prefix, else 0.
int starts_with(const char *text, const char *prefix);

#endif
