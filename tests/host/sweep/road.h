// The whole UEFI road on the simulated firmware: a firmware that offers what
// a real one does, through the simulated firmware's own services, and one
// run from uefi_image_entry to the hand-off, which returns to the test.
#ifndef ORVIK_TESTS_SWEEP_ROAD_H
#define ORVIK_TESTS_SWEEP_ROAD_H

#include <cstdint>
#include <memory>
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

// What the firmware offers besides the loaded image and its runtime regions.
struct firmware_offer {
	bool device_tree = true;	   // a device-tree configuration table
	bool tpm = true;		   // EFI_TCG2_PROTOCOL serving an event log, and its final events
	uint32_t runtime_services = 0x1b0; // RuntimeServicesSupported of its properties table
	// Graphics adapters, an RNG, PCI functions, a "RandomSeed" variable and
	// the initial RAM disk, with the options that ask for their steps.
	bool devices = true;
	// The RAM disk from "initrd=" files and a tree from a "dtb=" file instead
	// of a LoadFile2 provider; the mode list instead of the best mode.
	bool files = false;
};

// The load options the firmware passes (UTF-16, ending in a NUL unit as a
// firmware's do), and the command line the stub makes of them.
std::u16string load_options_of(const firmware_offer &offer);
std::string command_line_of(const firmware_offer &offer);

// The test's objects behind what the firmware offers; they must outlive
// the run.
struct offered_devices;
struct offered_devices_deleter {
	void operator()(offered_devices *devices) const;
};
using devices_holder = std::unique_ptr<offered_devices, offered_devices_deleter>;

// Gives fw what a booting firmware holds: the loaded image on its handle with
// the load options, a device tree and a runtime-properties table among its
// configuration tables, runtime code in its memory map, the Secure Boot
// variables (Secure Boot off), a processor in supervisor mode with the MMU on
// and LPAE, and, as the offer says, a TPM with its event log, and the
// devices: a tagged graphics adapter beside an untagged one, an RNG and a
// seed of an earlier stage, PCI functions, a "RandomSeed" variable, and the
// RAM disk through LoadFile2 on the vendor media path or as files on the
// image's own volume and on a second volume named by device-path text, with
// a "dtb=" file on the image's volume.
// Resets the stub's globals to their initial values. Returns the image's
// handle; devices receives what must outlive the run. Later steps of the
// road add what they need here.
EFI_HANDLE offer_booting_firmware(simfw::firmware &fw, const firmware_offer &offer, devices_holder &devices);

// The file handles open now (none without files).
std::vector<uint64_t> open_file_handles(const devices_holder &devices);
// The RAM disk the firmware offers: the LoadFile2 provider's bytes, or the
// "initrd=" files back to back (none without devices).
std::vector<uint8_t> initrd_contents(const devices_holder &devices);
// The bytes of the "dtb=" file (none without files).
std::vector<uint8_t> dtb_file(const devices_holder &devices);

// Runs uefi_image_entry(image, fw's system table) to its end.
road_result run_road(simfw::firmware &fw, EFI_HANDLE image);

} // namespace sweep

#endif
