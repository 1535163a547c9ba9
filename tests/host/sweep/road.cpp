#include "road.h"

#include <libfdt.h>

#include <csetjmp>
#include <cstring>

#include "console.h"
#include "cpu_registers.h"
#include "graphics_request.h"
#include "options.h"
#include "sequence.h"

// The payload's size word: an 8 MiB kernel.
extern "C" {
uint8_t unpacked_size_word[4] = {0x00, 0x00, 0x80, 0x00};
}

namespace sweep {

const std::u16string load_options = std::u16string(u"console=ttyAMA0 root=/dev/vda rw\0", 33);
const std::string command_line = "console=ttyAMA0 root=/dev/vda rw";

namespace {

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

EFI_HANDLE offer_booting_firmware(simfw::firmware &fw, const firmware_offer &offer)
{
	message_threshold = 7;
	opt_noinitrd = opt_novamap = opt_disable_early_pci_dma = 0;
	efi_list_flag = 0;
	graphics_mode_request = {};
	host_cpu_registers = {0x600001d3, 0x00c51879, 0, 0x10201105, 0}; // SVC, MMU on, LPAE

	EFI_HANDLE image = fw.add_handle();
	auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(
		fw.allocate_pool(EfiBootServicesData, sizeof(EFI_LOADED_IMAGE_PROTOCOL)));
	std::memset(loaded, 0, sizeof(*loaded));
	loaded->Revision = 0x1000;
	loaded->SystemTable = fw.system_table();
	// The options in a pool of exactly their size.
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

	// A TPM, which measures the load options.
	if (offer.tpm)
		fw.add_tcg2();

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
