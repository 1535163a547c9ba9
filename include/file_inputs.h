/*
 * Firmware inputs that come as files or from firmware variables: the Secure
 * Boot state, the files that "initrd=" and "dtb=" name in the load options,
 * and the initial RAM disk with the record that tells the kernel where it
 * lies.
 */
#ifndef ORVIK_FILE_INPUTS_H
#define ORVIK_FILE_INPUTS_H

#include <stdint.h>

#include "efi.h"

// Secure Boot state.

// Whether UEFI Secure Boot is in force. There is no value 0.
enum secure_boot_state : uint32_t {
	secure_boot_undetermined = 1, // reading "SecureBoot" failed
	secure_boot_disabled = 2,
	secure_boot_enabled = 3,
};

// The vendor GUID of a first-stage boot loader's "MokSBStateRT" variable.
#define MOK_STATE_VENDOR_GUID \
	{0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}}

// Reads "SecureBoot", "SetupMode" and "MokSBStateRT" (one byte each) and
// decides. Logs "UEFI Secure Boot is enabled." when it is, and an error when
// "SecureBoot" cannot be read for another reason than its absence.
// Allocates nothing and changes no variable.
secure_boot_state query_secure_boot_state();

// Files named on the command line.

// The device-path-from-text protocol, looked up when first needed and kept
// for every later use; none until a look-up succeeds.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *device_path_from_text_cache;

// The hook through which a platform may replace the load options before the
// search; changes nothing on this platform.
void adjust_load_options(void **options, uint32_t *size);

// Room of the path text of one occurrence: 255 units and a NUL.
constexpr uint32_t option_path_units = 256;

// One step of the search in the raw UTF-16 load options (units of them):
// finds the first occurrence of the option text (option_size bytes) that at
// least one unit follows, and copies the path after it into path (leading
// slashes and backslashes skipped; ended by NUL, space, line feed, the end
// of the options or 255 units; always NUL-terminated). *consumed receives
// the units from the start of the options to the end of the path (its
// ending unit included), where the next search starts. False, with nothing
// written, when there is no further occurrence.
bool next_option_path(const CHAR16 *options, uint32_t units, const void *option,
		      uint32_t option_size, CHAR16 path[option_path_units], uint32_t *consumed);

// Loads every file that the option text (option_size bytes of UTF-16, no
// terminator) names in the loaded image's load options, back to back, into
// one block of EfiLoaderData pages below the soft limit (falling back to the
// hard limit) or the hard limit. EFI_SUCCESS with *address and *size set;
// EFI_NOT_READY when nothing was named or every named file is empty (0 and
// 0 stored); EFI_INVALID_PARAMETER for a null output; any other status is
// the failing call's (or EFI_LOAD_ERROR for an unexpected device-path node),
// after its message, with the block released and neither output written.
EFI_STATUS load_files_from_command_line(EFI_LOADED_IMAGE_PROTOCOL *image, const void *option,
					int32_t option_size, uint32_t soft_limit,
					uint32_t hard_limit, uint32_t *address, uint32_t *size);

// Initial RAM disk.

// Both the vendor GUID of the RAM disk's media device path and the GUID of
// the initrd_location table.
#define ORVIK_EFI_INITRD_MEDIA_GUID \
	{0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}}

// Where the initial RAM disk lies, published for the kernel: 8 bytes of
// EfiLoaderData pool, kept after the hand-off.
struct initrd_location {
	uint32_t start_address; // the RAM disk's first byte
	uint32_t byte_count;	// its size in bytes
};
static_assert(sizeof(initrd_location) == 8);

// A Vendor-Defined Media node with ORVIK_EFI_INITRD_MEDIA_GUID, then the End
// node: 24 bytes.
struct [[gnu::packed]] initrd_media_path {
	EFI_DEVICE_PATH_PROTOCOL vendor;
	EFI_GUID guid;
	EFI_DEVICE_PATH_PROTOCOL end;
};
static_assert(sizeof(initrd_media_path) == 24);
extern const initrd_media_path initrd_media_device_path;

// Obtains the initial RAM disk through the LoadFile2 provider of the vendor
// media path (measured into PCR 9), or from the "initrd=" files when there
// is no provider or it finds no pages, and publishes its initrd_location.
// Nothing is looked for with "noinitrd". EFI_SUCCESS when a RAM disk was
// published or there is none to be had (*record, when not null, receives the
// record only when one was published); any other status after its message,
// with everything taken released. image may be null: no files then.
EFI_STATUS acquire_initrd(EFI_LOADED_IMAGE_PROTOCOL *image, uint32_t soft_limit,
			  uint32_t hard_limit, initrd_location **record);

#endif
