#include "road.h"

#include <libfdt.h>

#include <csetjmp>
#include <cstring>

#include "console.h"
#include "cpu_registers.h"
#include "file_inputs.h"
#include "files.h"
#include "graphics_request.h"
#include "input_tables.h"
#include "options.h"
#include "rng.h"
#include "sequence.h"
#include "simfw_devices.h"
#include "tcg2.h"

// The payload's size word: an 8 MiB kernel.
extern "C" {
uint8_t unpacked_size_word[4] = {0x00, 0x00, 0x80, 0x00};
}

namespace sweep {

namespace {

// The second volume, which the RAM disk's first file names by device-path
// text.
const char second_volume_text[] = "VenHw(22222222-1111-1111-1111-111111111111)";

std::string options_text(const firmware_offer &offer)
{
	std::string text = "console=ttyAMA0 root=/dev/vda rw";
	if (!offer.devices)
		return text;
	if (offer.files)
		text += std::string(" initrd=") + second_volume_text + "/boot/initrd-a.img initrd=/boot/initrd-b.img"
			" dtb=\\board.dtb video=efifb:list";
	else
		text += " video=efifb:auto";
	return text + " efi=disable_early_pci_dma";
}

const EFI_GUID loaded_image_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID dtb_table_guid = EFI_DTB_TABLE_GUID;
const EFI_GUID rt_properties_guid = EFI_RT_PROPERTIES_TABLE_GUID;
const EFI_GUID global_variable_guid = EFI_GLOBAL_VARIABLE;

constexpr uint32_t variable_attributes = 0x6; // boot-service and runtime access

std::jmp_buf handoff_return;
road_result *running = nullptr;

// A small board tree: one memory node and a "/chosen" with a console.
void *board_tree(simfw::firmware &fw)
{
	constexpr int size = 4096;
	void *tree = fw.allocate_pool(EfiACPIReclaimMemory, size);
	fdt_create_empty_tree(tree, size);
	fdt_setprop_u32(tree, 0, "#address-cells", 2);
	fdt_setprop_u32(tree, 0, "#size-cells", 2);
	int memory = fdt_add_subnode(tree, 0, "memory@40000000");
	const uint32_t reg[4] = {0, cpu_to_fdt32(0x40000000), 0, cpu_to_fdt32(0x10000000)};
	fdt_setprop_string(tree, memory, "device_type", "memory");
	fdt_setprop(tree, memory, "reg", reg, sizeof(reg));
	int chosen = fdt_add_subnode(tree, 0, "chosen");
	fdt_setprop_string(tree, chosen, "stdout-path", "/pl011@9000000");
	fdt_pack(tree);
	return tree;
}

} // namespace

std::u16string load_options_of(const firmware_offer &offer)
{
	std::string text = options_text(offer);
	return std::u16string(text.begin(), text.end()) + std::u16string(1, u'\0');
}

std::string command_line_of(const firmware_offer &offer) { return options_text(offer); }

struct offered_devices {
	std::optional<simfw::tcg2_device> tpm;
	std::optional<simfw::rng_device> rng;
	std::optional<simfw::graphics_adapter> untagged, tagged;
	std::optional<simfw::pci_function> bridge, device, display;
	std::optional<simfw::file_services> files;
	simfw::load_file2_provider initrd = {};
	std::vector<uint8_t> ramdisk; // what the RAM disk must hold
	std::vector<uint8_t> dtb;
};

void offered_devices_deleter::operator()(offered_devices *devices) const { delete devices; }

std::vector<uint64_t> open_file_handles(const devices_holder &devices)
{
	if (!devices || !devices->files)
		return {};
	return devices->files->open_handle_addresses();
}

std::vector<uint8_t> initrd_contents(const devices_holder &devices)
{
	return devices ? devices->ramdisk : std::vector<uint8_t>{};
}

std::vector<uint8_t> dtb_file(const devices_holder &devices) { return devices ? devices->dtb : std::vector<uint8_t>{}; }

namespace {

std::vector<uint8_t> bytes_of(const void *data, size_t size)
{
	const uint8_t *bytes = static_cast<const uint8_t *>(data);
	return std::vector<uint8_t>(bytes, bytes + size);
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
	std::vector<uint8_t> bytes(size);
	for (size_t i = 0; i < size; i++)
		bytes[i] = uint8_t(i * 7 + seed);
	return bytes;
}

// A crypto-agile event log of three events, its TCG 1.2 form, and a table
// of two final events.
void offer_event_log(simfw::firmware &fw, simfw::tcg2_device &tpm)
{
	const std::vector<std::pair<uint16_t, uint16_t>> algorithms = {{simfw::tpm_alg_sha1, 20},
								       {simfw::tpm_alg_sha256, 32}};
	std::vector<uint8_t> agile = simfw::opening_event(algorithms);
	uint32_t last = 0;
	for (uint32_t i = 0; i < 2; i++) {
		last = uint32_t(agile.size());
		std::vector<uint8_t> event = simfw::tcg_pcr_event2(i, 0xd, algorithms, pattern(16 + i, uint8_t(i)));
		agile.insert(agile.end(), event.begin(), event.end());
	}
	tpm.serve_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, agile, last);
	std::vector<uint8_t> old = simfw::tcg_pcr_event(0, 0xd, 0x5a, pattern(12, 3));
	std::vector<uint8_t> second = simfw::tcg_pcr_event(1, 0xd, 0x5b, pattern(8, 4));
	uint32_t old_last = uint32_t(old.size());
	old.insert(old.end(), second.begin(), second.end());
	tpm.serve_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, old, old_last);
	std::vector<uint8_t> final_events = simfw::final_events_table(
		2, {simfw::tcg_pcr_event2(7, 0x80000001, algorithms, pattern(9, 5)),
		    simfw::tcg_pcr_event2(7, 0x80000002, algorithms, pattern(5, 6))});
	void *table = fw.allocate_pool(EfiBootServicesData, final_events.size());
	std::memcpy(table, final_events.data(), final_events.size());
	fw.install_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, table);
}

// Graphics adapters (an untagged one with an unusable mode before the
// console's), an RNG, a seed of an earlier stage and a "RandomSeed"
// variable, PCI functions (a bridge on bus 0 that masters the bus, a device
// and a VGA-compatible display off bus 0), and the initial RAM disk: through
// LoadFile2 on the vendor media path, or as two "initrd=" files (the first
// on a second volume named by device-path text) with a "dtb=" tree on the
// image's own volume.
void offer_devices(simfw::firmware &fw, const firmware_offer &offer, offered_devices &d,
		   EFI_LOADED_IMAGE_PROTOCOL *loaded)
{
	const std::vector<simfw::graphics_mode> modes = {
		{800, 600, PixelBlueGreenRedReserved8BitPerColor},
		{1024, 768, PixelRedGreenBlueReserved8BitPerColor},
		{1280, 1024, PixelBitMask, {0xf800, 0x07e0, 0x001f, 0}},
		{640, 480, PixelBltOnly},
	};
	// The untagged adapter's current mode is unusable: it is passed over.
	d.untagged.emplace(fw, modes, 3, false, 0x90000000);
	d.tagged.emplace(fw, modes, 0, true, 0x80000000);
	d.rng.emplace(fw);

	constexpr size_t earlier_seed = 16;
	auto *previous = static_cast<entropy_seed_table *>(
		fw.allocate_pool(EfiACPIReclaimMemory, sizeof(entropy_seed_table) + earlier_seed));
	previous->count = earlier_seed;
	std::memcpy(previous->seed, pattern(earlier_seed, 9).data(), earlier_seed);
	fw.install_config_table(ENTROPY_SEED_TABLE_GUID, previous);
	fw.set_variable(u"RandomSeed", ENTROPY_SEED_TABLE_GUID, 0x7, pattern(24, 11));

	d.bridge.emplace(fw, simfw::pci_location{0, 0, 1, 0}, 0x0604, 0x0007);
	d.device.emplace(fw, simfw::pci_location{0, 1, 0, 0}, 0x0200, 0x0006);
	d.display.emplace(fw, simfw::pci_location{0, 1, 1, 0}, 0x0300, 0x0007);

	if (!offer.files) {
		d.initrd.data = d.ramdisk = pattern(6000, 1);
		simfw::install_load_file2(fw, d.initrd, bytes_of(&initrd_media_device_path, sizeof(initrd_media_device_path)));
		return;
	}
	d.files.emplace(fw);
	d.files->install_device_path_from_text();
	EFI_HANDLE own = d.files->add_volume("VenHw(11111111-1111-1111-1111-111111111111)", simfw::vendor_node(0x11));
	EFI_HANDLE second = d.files->add_volume(second_volume_text, simfw::vendor_node(0x22));
	loaded->DeviceHandle = own;
	// The first file takes a page, the second makes the block grow.
	d.files->add_file(second, u"boot\\initrd-a.img", pattern(3000, 2));
	d.files->add_file(own, u"boot\\initrd-b.img", pattern(2000, 3));
	d.ramdisk = pattern(3000, 2);
	std::vector<uint8_t> second_file = pattern(2000, 3);
	d.ramdisk.insert(d.ramdisk.end(), second_file.begin(), second_file.end());
	// A key for the mode list's wait, a second after the list is shown.
	fw.press_key({0, u'k'}, 1000000);
	void *tree = board_tree(fw);
	d.dtb = bytes_of(tree, fdt_totalsize(tree));
	d.files->add_file(own, u"board.dtb", d.dtb);
}

} // namespace

EFI_HANDLE offer_booting_firmware(simfw::firmware &fw, const firmware_offer &offer, devices_holder &devices)
{
	message_threshold = 7;
	opt_noinitrd = opt_novamap = opt_disable_early_pci_dma = 0;
	efi_list_flag = 0;
	graphics_mode_request = {};
	device_path_from_text_cache = nullptr;
	devices.reset(new offered_devices);
	host_cpu_registers = {0x600001d3, 0x00c51879, 0, 0x10201105, 0}; // SVC, MMU on, LPAE

	EFI_HANDLE image = fw.add_handle();
	auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(
		fw.allocate_pool(EfiBootServicesData, sizeof(EFI_LOADED_IMAGE_PROTOCOL)));
	std::memset(loaded, 0, sizeof(*loaded));
	loaded->Revision = 0x1000;
	loaded->SystemTable = fw.system_table();
	// The options in a pool of exactly their size.
	const std::u16string load_options = load_options_of(offer);
	uint32_t options_size = uint32_t(load_options.size() * 2);
	void *options = fw.allocate_pool(EfiBootServicesData, options_size);
	std::memcpy(options, load_options.data(), options_size);
	loaded->LoadOptions = options;
	loaded->LoadOptionsSize = options_size;
	fw.install_protocol(image, loaded_image_guid, loaded);

	if (offer.device_tree)
		fw.install_config_table(dtb_table_guid, board_tree(fw));
	auto *properties = static_cast<EFI_RT_PROPERTIES_TABLE *>(
		fw.allocate_pool(EfiRuntimeServicesData, sizeof(EFI_RT_PROPERTIES_TABLE)));
	*properties = {1, sizeof(EFI_RT_PROPERTIES_TABLE), offer.runtime_services};
	fw.install_config_table(rt_properties_guid, properties);

	// Runtime code of the firmware's own, on a 2 MiB boundary, and more
	// runtime data away from it.
	fw.reserve(fw.ram_start() + 0x200000, 512, EfiRuntimeServicesCode, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME);
	fw.reserve(fw.ram_start() + 0x401000, 3, EfiRuntimeServicesData, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME);

	// A TPM, which measures the load options and serves its event log.
	if (offer.tpm) {
		devices->tpm.emplace(fw);
		offer_event_log(fw, *devices->tpm);
	}
	if (offer.devices)
		offer_devices(fw, offer, *devices, loaded);

	// Secure Boot off, as on a firmware without enrolled keys.
	fw.set_variable(u"SecureBoot", global_variable_guid, variable_attributes, {0});
	fw.set_variable(u"SetupMode", global_variable_guid, variable_attributes, {1});
	return image;
}

road_result run_road(simfw::firmware &fw, EFI_HANDLE image)
{
	// Outside the frame that setjmp saves, so that the hand-off's record
	// survives the jump back.
	static road_result result;
	result = {};
	running = &result;
	if (setjmp(handoff_return) == 0)
		result.returned = uefi_image_entry(image, fw.system_table());
	running = nullptr;
	return result;
}

} // namespace sweep

// The unpacking code's entry: here it records its arguments and returns to
// the run.
void uefi_enter_boot_path(uint32_t image_addr, const void *tree, uint32_t tree_size)
{
	sweep::running->handed = sweep::handoff{image_addr, tree, tree_size};
	std::longjmp(sweep::handoff_return, 1);
}
