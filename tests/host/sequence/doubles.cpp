// Test doubles of the sequence tests.
#include "doubles.h"

#include <cstring>

#include "console.h"
#include "cpu_registers.h"
#include "options.h"
#include "tree_exit.h"

extern "C" {
// Defined with C linkage and as single bytes, so that its value does not depend on the host's
// alignment or byte order.
uint8_t unpacked_size_word[4] = {};
}

tree_exit_record tree_exit;
fake_tcg2 tcg2;
// An arbitrary value that the double compares but never dereferences.
EFI_HANDLE const image_handle = reinterpret_cast<EFI_HANDLE>(uintptr_t(0x1234));
EFI_LOADED_IMAGE_PROTOCOL loaded_image;
EFI_STATUS handle_protocol_result;

namespace {

// The doubles have the firmware's own signatures, which leave no room for a context, so they reach
// the current test's firmware through this. The fixture's constructor sets it, and it is valid
// only while that fixture lives.
simfw::firmware *live_firmware;

const EFI_GUID tcg2_guid = EFI_TCG2_PROTOCOL_GUID;
const EFI_GUID loaded_image_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

EFI_STATUS EFIAPI hash_log_extend_event(EFI_TCG2_PROTOCOL *, UINT64 flags, EFI_PHYSICAL_ADDRESS address,
					UINT64 length, EFI_TCG2_EVENT *event)
{
	uint32_t size;
	// The event begins with its total size, which tells how many bytes to copy.
	std::memcpy(&size, event, 4);
	const uint8_t *bytes = reinterpret_cast<const uint8_t *>(event);
	// The bytes and the pool's state are taken during the call, because the caller may free the
	// event as soon as it returns.
	tcg2.calls.push_back({flags, address, length, std::vector<uint8_t>(bytes, bytes + size),
			      live_firmware->is_live_pool(event)});
	return tcg2.result;
}

EFI_STATUS EFIAPI locate_tcg2(const EFI_GUID *protocol, void *, void **interface)
{
	if (std::memcmp(protocol, &tcg2_guid, sizeof(EFI_GUID)) != 0)
		return EFI_NOT_FOUND;
	*interface = &tcg2.protocol;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI handle_loaded_image(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface)
{
	// The forced result comes before the checks of handle and protocol, so a test can make a
	// correct request fail.
	if (handle_protocol_result != EFI_SUCCESS)
		return handle_protocol_result;
	if (handle != image_handle || std::memcmp(protocol, &loaded_image_guid, sizeof(EFI_GUID)) != 0)
		return EFI_UNSUPPORTED;
	*interface = &loaded_image;
	return EFI_SUCCESS;
}

} // namespace

EFI_STATUS build_tree_and_exit_firmware(EFI_HANDLE handle, EFI_LOADED_IMAGE_PROTOCOL *image,
					uint32_t image_addr, const char *command_line)
{
	tree_exit.calls++;
	tree_exit.image_handle = handle;
	tree_exit.loaded_image = image;
	tree_exit.image_addr = image_addr;
	tree_exit.command_line = command_line;
	// Sampled now, because the setting and the number of tables may change after the call. The
	// command line is kept as a pointer, not as a copy.
	tree_exit.novamap_at_call = opt_novamap;
	tree_exit.config_tables_at_call = live_firmware->config_table_count();
	return tree_exit.result;
}

void set_unpacked_size(uint32_t size)
{
	// Least significant byte first, on a host of any byte order: 0x1000000 is stored as 00 00 00
	// 01.
	for (int i = 0; i < 4; i++)
		unpacked_size_word[i] = uint8_t(size >> (8 * i));
}

void install_tcg2(simfw::firmware &fw)
{
	// Forgets earlier calls too, so a test that counts measurements must install before the code
	// under test runs.
	tcg2 = {};
	tcg2.protocol.HashLogExtendEvent = hash_log_extend_event;
	tcg2.result = EFI_SUCCESS;
	fw.system_table()->BootServices->LocateProtocol = locate_tcg2;
}

void install_loaded_image(simfw::firmware &fw, const std::u16string &options, uint32_t extra_bytes)
{
	// In the firmware's arena, so that the options have a 32-bit address, and
	// exactly their size: options need not be terminated, and the pool's end
	// is where a read past them is caught.
	uint32_t size = uint32_t(options.size() * 2) + extra_bytes;
	loaded_image = {};
	if (size != 0) {
		void *copy = fw.allocate_pool(EfiLoaderData, size);
		// The fill comes first and the options are copied over it, so just the extra bytes keep
		// 0x55. With 11 units and one extra byte, 22 of the 23 bytes are overwritten.
		std::memset(copy, 0x55, size);
		std::memcpy(copy, options.data(), options.size() * 2);
		loaded_image.LoadOptions = copy;
	}
	loaded_image.LoadOptionsSize = size;
	fw.system_table()->BootServices->HandleProtocol = handle_loaded_image;
}

sequence_test::sequence_test()
{
	// The member fw is already constructed when the body runs, so the doubles may use it from here
	// on.
	live_firmware = &fw;
	message_threshold = 7;
	opt_noinitrd = opt_novamap = opt_disable_early_pci_dma = 0;
	host_cpu_registers = {0x600001d3, 0x00c51879, 0, 0x10201105, 0}; // SVC, MMU on, LPAE
	tree_exit = {};
	// A status other than the zero that clearing leaves, which is EFI_SUCCESS, so a test can tell
	// that it was passed on.
	tree_exit.result = EFI_LOAD_ERROR;
	tcg2 = {};
	handle_protocol_result = EFI_SUCCESS;
	loaded_image = {};
	set_unpacked_size(0x1000000);
}
