/*
 * Graphics and device preparation: the display-information table that tells
 * the kernel about the frame buffer, the graphics mode that the "video=efifb:"
 * request asks for, the key wait of the mode list, the stop of PCI bus
 * mastering before the exit, and the image memory-protection operation.
 */
#ifndef ORVIK_DEVICES_H
#define ORVIK_DEVICES_H

#include <stddef.h>
#include <stdint.h>

#include "efi.h"

// {e03fc20a-85dc-406e-b90e-4ab502371d95}
constexpr EFI_GUID DISPLAY_INFO_TABLE_GUID = {
	0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

// The frame buffer as the kernel reads it: 64 bytes, little-endian, packed.
// Created all zero; a fill writes the named fields, the gaps stay zero.
struct [[gnu::packed]] display_info_table {
	uint8_t zero_0[15];
	uint8_t display_kind; // display_kind_frame_buffer after a fill
	uint8_t zero_10[2];
	uint16_t width;
	uint16_t height;
	uint16_t bits_per_pixel;
	uint32_t base_low;
	uint32_t frame_bytes; // line_bytes * height
	uint8_t zero_20[4];
	uint16_t line_bytes;
	uint8_t red_bits;
	uint8_t red_shift;
	uint8_t green_bits;
	uint8_t green_shift;
	uint8_t blue_bits;
	uint8_t blue_shift;
	uint8_t reserved_bits;
	uint8_t reserved_shift;
	uint8_t zero_2e[4];
	uint8_t fixed_one;
	uint8_t fixed_zero;
	uint8_t zero_34[2];
	uint32_t fill_flags; // display_filled, display_base_high_set
	uint32_t base_high;
	uint8_t zero_3e[2];
};
static_assert(sizeof(display_info_table) == 64);
static_assert(offsetof(display_info_table, display_kind) == 0x0f);
static_assert(offsetof(display_info_table, width) == 0x12);
static_assert(offsetof(display_info_table, base_low) == 0x18);
static_assert(offsetof(display_info_table, line_bytes) == 0x24);
static_assert(offsetof(display_info_table, reserved_shift) == 0x2d);
static_assert(offsetof(display_info_table, fixed_one) == 0x32);
static_assert(offsetof(display_info_table, fill_flags) == 0x36);
static_assert(offsetof(display_info_table, base_high) == 0x3a);

constexpr uint8_t display_kind_frame_buffer = 0x70;
constexpr uint32_t display_filled = 1u << 0;
constexpr uint32_t display_base_high_set = 1u << 1;

// The time the mode list waits for a key, in microseconds.
constexpr uint32_t mode_list_wait_us = 10000000;

// Allocates the record (EfiACPIReclaimMemory pool), zeroes it and publishes
// it under DISPLAY_INFO_TABLE_GUID. None when either step fails; nothing is
// left behind then.
display_info_table *create_display_info_table();

// Exactly create_display_info_table(); the preparation sequence creates the
// record through it.
display_info_table *create_display_info_forwarder();

// Carries out graphics_mode_request on the chosen adapter among the handles
// of graphics_guid (handle_buffer_size bytes of handles, as the size probe
// reported) and fills the record from the mode that is set at the end.
// EFI_SUCCESS once an adapter was chosen, whatever became of the request;
// otherwise the failing call's status or EFI_NOT_FOUND, the record untouched.
EFI_STATUS apply_graphics_mode_request(display_info_table *record, const EFI_GUID *graphics_guid,
				       uint32_t handle_buffer_size);

// Withdraws the table and frees the record; nothing for none. A record the
// firmware would not withdraw stays allocated.
void destroy_display_info_table(display_info_table *record);

// Fills every field of the record from the adapter's current mode.
void fill_display_info_table(display_info_table *record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *mode);

// The mode depth: 32 for every format but PixelBitMask; for PixelBitMask the
// span from the lowest to the highest set bit of the four masks together
// (0 when they are all 0).
uint8_t pixel_depth_of_format(uint32_t format, uint32_t red_mask, uint32_t green_mask,
			      uint32_t blue_mask, uint32_t reserved_mask);

// The position of the mask's lowest set bit and the span to its highest;
// both 0 for a mask of 0.
void mask_shift_and_width(uint32_t mask, uint8_t *shift, uint8_t *width);

// Waits for a key on ConIn for at most microseconds. EFI_SUCCESS with *key
// read, EFI_TIMEOUT when the time ran out, EFI_UNSUPPORTED without ConIn, or
// the failing service's status. The timer it makes is always closed.
EFI_STATUS await_keypress(uint32_t microseconds, EFI_INPUT_KEY *key);

// Disconnects the drivers of every PCI device off bus 0 but VGA-compatible
// display controllers, then clears Bus Master Enable in every PCI-to-PCI
// bridge. Logs its own failures; never stops the caller.
void stop_pci_bus_mastering();

// Makes [base, base + code_size) read-only and executable and
// [base + code_size, base + size) non-executable through the firmware's
// memory-attribute protocol. Silent without the protocol; a warning for the
// first call that fails, which ends it. code_size is at most size.
void set_image_memory_protection(uint32_t base, uint32_t size, uint32_t code_size);

#endif
