// Depths and channel positions of the graphics pixel formats.
#include "devices.h"

namespace {

// The span from the lowest to the highest set bit of a mask that is not 0.
uint32_t span_of(uint32_t mask) { return uint32_t(32 - __builtin_clz(mask) - __builtin_ctz(mask)); }

} // namespace

uint8_t pixel_depth_of_format(uint32_t format, uint32_t red_mask, uint32_t green_mask,
			      uint32_t blue_mask, uint32_t reserved_mask)
{
	if (format != PixelBitMask)
		return 32;
	uint32_t all = red_mask | green_mask | blue_mask | reserved_mask;
	return all == 0 ? 0 : uint8_t(span_of(all));
}

void mask_shift_and_width(uint32_t mask, uint8_t *shift, uint8_t *width)
{
	if (mask == 0) {
		*shift = 0;
		*width = 0;
		return;
	}
	*shift = uint8_t(__builtin_ctz(mask));
	*width = uint8_t(span_of(mask));
}
