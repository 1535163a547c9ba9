// The display-information table: the record the kernel reads to find the
// frame buffer, its creation, its fill from a graphics mode and its removal.
#include "devices.h"

#include <string.h>

#include "system_table.h"

namespace {

EFI_GUID display_info_table_guid = DISPLAY_INFO_TABLE_GUID;

constexpr uint32_t eight_bit_colour_depth = 32;

// The channel layout of the two 8-bit-per-colour formats: red, green, blue
// and the fourth channel as (width, position); red and blue at 0 and 16.
void set_eight_bit_channels(display_info_table *record, uint8_t red_shift)
{
	record->red_bits = 8;
	record->red_shift = red_shift;
	record->green_bits = 8;
	record->green_shift = 8;
	record->blue_bits = 8;
	record->blue_shift = uint8_t(16 - red_shift);
	record->reserved_bits = 8;
	record->reserved_shift = 24;
}

} // namespace

display_info_table *create_display_info_table()
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	display_info_table *record;
	if (boot->AllocatePool(EfiACPIReclaimMemory, sizeof(*record), reinterpret_cast<void **>(&record)) !=
	    EFI_SUCCESS)
		return nullptr;
	memset(record, 0, sizeof(*record));
	if (boot->InstallConfigurationTable(&display_info_table_guid, record) != EFI_SUCCESS) {
		boot->FreePool(record);
		return nullptr;
	}
	return record;
}

display_info_table *create_display_info_forwarder() { return create_display_info_table(); }

void destroy_display_info_table(display_info_table *record)
{
	if (record == nullptr)
		return;
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	// A table the firmware still publishes must not point at freed memory.
	if (boot->InstallConfigurationTable(&display_info_table_guid, nullptr) == EFI_SUCCESS)
		boot->FreePool(record);
}

void fill_display_info_table(display_info_table *record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *mode)
{
	const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = mode->Info;
	record->display_kind = display_kind_frame_buffer;
	record->width = uint16_t(info->HorizontalResolution);
	record->height = uint16_t(info->VerticalResolution);
	record->base_low = uint32_t(mode->FrameBufferBase);
	record->base_high = uint32_t(mode->FrameBufferBase >> 32);
	record->fixed_zero = 0;
	if (record->base_high != 0)
		record->fill_flags |= display_base_high_set;
	record->fixed_one = 1;

	if (info->PixelFormat == PixelBitMask) {
		const EFI_PIXEL_BITMASK &masks = info->PixelInformation;
		mask_shift_and_width(masks.RedMask, &record->red_shift, &record->red_bits);
		mask_shift_and_width(masks.GreenMask, &record->green_shift, &record->green_bits);
		mask_shift_and_width(masks.BlueMask, &record->blue_shift, &record->blue_bits);
		mask_shift_and_width(masks.ReservedMask, &record->reserved_shift, &record->reserved_bits);
		record->bits_per_pixel = uint16_t(record->red_bits + record->green_bits + record->blue_bits +
						  record->reserved_bits);
	} else {
		// Red first in PixelRedGreenBlueReserved8BitPerColor; blue first
		// in PixelBlueGreenRedReserved8BitPerColor and anything else.
		set_eight_bit_channels(record, info->PixelFormat == PixelRedGreenBlueReserved8BitPerColor ? 0 : 16);
		record->bits_per_pixel = eight_bit_colour_depth;
	}
	// Kept to 16 bits, the same as PixelsPerScanLine * 4 for the 8-bit formats.
	uint32_t line_bytes = info->PixelsPerScanLine * record->bits_per_pixel / 8;
	record->line_bytes = uint16_t(line_bytes);
	record->frame_bytes = uint32_t(record->line_bytes) * (info->VerticalResolution & 0xffff);
	record->fill_flags |= display_filled;
}
