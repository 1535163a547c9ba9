// The whole UEFI road on the simulated firmware: a firmware that offers what
// a real one does, through the simulated firmware's own services, and one
// run from uefi_image_entry to the hand-off, which returns to the test.
#ifndef ORVIK_TESTS_SWEEP_ROAD_H
#define ORVIK_TESTS_SWEEP_ROAD_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efi.h"
#include "simfw.h"

namespace sweep {

// What uefi_enter_boot_path received.
struct handoff {
	uint32_t image_addr;
	const void *tree;
	uint32_t tree_size;
};

// How a run ended: in the hand-off, or back at the firmware with a status.
struct road_result {
	std::optional<handoff> handed;
	EFI_STATUS returned = EFI_SUCCESS;
};

// The load options the firmware passes (UTF-16, ending in a NUL unit as a
// firmware's do), and the command line the stub makes of them.
extern const std::u16string load_options;
extern const std::string command_line;

// What the firmware offers besides the loaded image and its runtime regions.
struct firmware_offer {
	bool device_tree = true;	   // a device-tree configuration table
	bool tpm = true;		   // EFI_TCG2_PROTOCOL
	uint32_t runtime_services = 0x1b0; // RuntimeServicesSupported of its properties table
};

// Gives fw what a booting firmware holds: the loaded image on its handle with
// the load options, a device tree and a runtime-properties table among its
// configuration tables, runtime code in its memory map, a TPM, the Secure
// Boot variables, and a processor in supervisor mode with the MMU on and
// LPAE.
// Resets the stub's globals to their initial values. Returns the image's
// handle. Later steps of the road add what they need here.
EFI_HANDLE offer_booting_firmware(simfw::firmware &fw, const firmware_offer &offer = {});

// Runs uefi_image_entry(image, fw's system table) to its end.
road_result run_road(simfw::firmware &fw, EFI_HANDLE image);

} // namespace sweep

#endif
