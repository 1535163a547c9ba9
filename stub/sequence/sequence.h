/*
 * The UEFI boot sequence: the PE entry, the command line, the kernel
 * placement, the processor-state record and the preparation order, and the
 * hand-off into the common path that the tree-and-exit step ends with.
 */
#ifndef ORVIK_STUB_SEQUENCE_H
#define ORVIK_STUB_SEQUENCE_H

#include <stdint.h>

#include "efi.h"

// {ef79e4aa-3c3d-4989-b902-07a943e550d2}
constexpr EFI_GUID CPU_STATE_RECORD_GUID = {
	0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};
// {888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2}
constexpr EFI_GUID RESERVATION_LIST_TABLE_GUID = {
	0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

// cpu_state_record: CPSR and control register during the preparation, then
// the same two after the exit from boot services; four 32-bit words.
constexpr uint32_t cpu_state_record_size = 16;

// The PE entry point. Returns only when a step fails.
extern "C" EFI_STATUS uefi_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE *system_table);

// Makes the UTF-8 command line from the load options and parses it. On
// success *command_line receives it (EfiLoaderData pool, never freed).
EFI_STATUS fetch_and_parse_command_line(EFI_LOADED_IMAGE_PROTOCOL *image, char **command_line);

// Measures the raw load options and converts them to a new NUL-terminated
// UTF-8 string of at most 1023 bytes; *allocation_size receives its pool
// size. None when the pool allocation fails.
char *load_options_to_utf8(EFI_LOADED_IMAGE_PROTOCOL *image, int32_t *allocation_size);

// Allocates the kernel region and fills the four placement values; on
// failure none is written.
EFI_STATUS reserve_kernel_region(uint32_t *image_addr, uint32_t *image_size, uint32_t *reserve_addr,
				 uint32_t *reserve_size);

// Allocates size bytes of EfiLoaderData pages at the first place of the
// memory map that fits, at or above lowest, aligned to alignment (at least
// 4 KiB), below 4 GiB. EFI_NOT_FOUND when nothing fits.
EFI_STATUS alloc_first_fit_region(uint32_t size, uint32_t alignment, uint32_t *address, uint32_t lowest);

// Copies image_size bytes of the image at *image to preferred, or else to a
// first-fit region, and replaces *image by the copy's address. The old
// memory stays allocated.
EFI_STATUS relocate_image_copy(uint32_t *image, uint32_t image_size, uint32_t allocation_size,
			       uint32_t preferred, uint32_t alignment, uint32_t lowest);

// Publishes cpu_state_record and refuses processors without LPAE
// (EFI_UNSUPPORTED, the record withdrawn and freed; a record that cannot be
// withdrawn stays allocated).
EFI_STATUS publish_cpu_state_and_check_lpae();

// The preparation steps in their fixed order, then the tree-and-exit step.
// Returns only when the processor-state or the tree-and-exit step fails.
EFI_STATUS prepare_tables_and_boot(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL *image,
				   uint32_t image_addr, const char *command_line);

extern "C" {

// Fills words 2 and 3 of the published cpu_state_record (CPSR, and HSCTLR
// in HYP mode or SCTLR otherwise). Only after boot services are gone and only
// after a successful publish_cpu_state_and_check_lpae.
void complete_cpu_state_record();

// Joins the common unpack-and-start path with the kernel address image_addr
// (a multiple of 0x8000), the finished tree and its total size. Boot services
// must be gone. Never returns. On the host, tests supply a recorder.
[[noreturn]] void uefi_enter_boot_path(uint32_t image_addr, const void *tree, uint32_t tree_size);

} // extern "C"

#endif
