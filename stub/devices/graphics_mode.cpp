// The graphics step: the choice of the adapter, the request of the "video"
// option carried out on it (a mode number, a resolution, the best mode or
// the list of all modes with its key wait), the mode change and the fill of
// the display-information table from the mode that is set at the end.
#include "devices.h"

#include "console.h"
#include "graphics_request.h"
#include "protocol_interface.h"
#include "system_table.h"

namespace {

EFI_GUID graphics_output_guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
EFI_GUID console_out_device_guid = EFI_CONSOLE_OUT_DEVICE_GUID;

// PixelBltOnly and anything above it have no frame buffer to describe.
bool usable_format(uint32_t format) { return format <= PixelBitMask; }

// What the request kinds and the list read of one mode.
struct mode_facts {
	uint32_t width;
	uint32_t height;
	uint32_t format;
	uint8_t depth; // pixel_depth_of_format
};

mode_facts facts_of(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info)
{
	const EFI_PIXEL_BITMASK &masks = info->PixelInformation;
	return {info->HorizontalResolution, info->VerticalResolution, info->PixelFormat,
		pixel_depth_of_format(info->PixelFormat, masks.RedMask, masks.GreenMask, masks.BlueMask,
				      masks.ReservedMask)};
}

// QueryMode of one mode; its information is freed as soon as it is read.
// False when QueryMode fails.
bool query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *adapter, uint32_t number, mode_facts *facts)
{
	UINTN size;
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info;
	if (adapter->QueryMode(adapter, number, &size, &info) != EFI_SUCCESS)
		return false;
	*facts = facts_of(info);
	system_table_pointer->BootServices->FreePool(info);
	return true;
}

// The first adapter whose current mode is usable and that carries the
// console-out tag, else the first whose current mode is usable, else none.
EFI_GRAPHICS_OUTPUT_PROTOCOL *choose_adapter(EFI_HANDLE *handles, uint32_t count)
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	EFI_GRAPHICS_OUTPUT_PROTOCOL *first_usable = nullptr;
	for (uint32_t i = 0; i < count; i++) {
		void *interface;
		if (interface_status(boot->HandleProtocol(handles[i], &graphics_output_guid, &interface), interface,
				     EFI_UNSUPPORTED) != EFI_SUCCESS)
			continue;
		EFI_GRAPHICS_OUTPUT_PROTOCOL *adapter = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(interface);
		if (!usable_format(adapter->Mode->Info->PixelFormat))
			continue;
		void *tag;
		if (boot->HandleProtocol(handles[i], &console_out_device_guid, &tag) == EFI_SUCCESS)
			return adapter;
		if (first_usable == nullptr)
			first_usable = adapter;
	}
	return first_usable;
}

// "mode=N": N when it names another usable mode, else the current mode.
uint32_t mode_by_number(EFI_GRAPHICS_OUTPUT_PROTOCOL *adapter, uint32_t current)
{
	uint32_t number = graphics_mode_request.mode_number;
	if (number == current)
		return current;
	if (number >= adapter->Mode->MaxMode) {
		log_message(LOG_ERROR "ERROR: Requested mode is invalid\n");
		return current;
	}
	mode_facts facts;
	if (!query_mode(adapter, number, &facts)) {
		log_message(LOG_ERROR "ERROR: Couldn't get mode information\n");
		return current;
	}
	if (!usable_format(facts.format)) {
		log_message(LOG_ERROR "ERROR: Invalid PixelFormat\n");
		return current;
	}
	return number;
}

bool matches_resolution(const mode_facts &facts)
{
	const struct graphics_mode_request &request = graphics_mode_request;
	return facts.width == request.horizontal_resolution && facts.height == request.vertical_resolution &&
	       (request.pixel_format < 0 || facts.format == uint32_t(request.pixel_format)) &&
	       (request.pixel_depth == 0 || request.pixel_depth == facts.depth);
}

// One search over the usable modes besides the current one. By resolution
// ("WxH[-rgb|-bgr|-DEPTH]"): the current mode when it matches, else the
// first usable mode that does, else the current mode. The best ("auto"):
// the usable mode of the largest area, then of the largest depth; on a full
// tie the current mode, then the lowest number.
uint32_t search_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL *adapter, uint32_t current, bool by_resolution)
{
	mode_facts best = facts_of(adapter->Mode->Info);
	if (by_resolution && matches_resolution(best))
		return current;
	uint32_t best_number = current;
	uint32_t best_area = best.width * best.height;
	uint32_t modes = adapter->Mode->MaxMode;
	for (uint32_t i = 0; i < modes; i++) {
		mode_facts facts;
		if (i == current || !query_mode(adapter, i, &facts) || !usable_format(facts.format))
			continue;
		if (by_resolution) {
			if (matches_resolution(facts))
				return i;
			continue;
		}
		uint32_t area = facts.width * facts.height;
		if (area > best_area || (area == best_area && facts.depth > best.depth)) {
			best = facts;
			best_area = area;
			best_number = i;
		}
	}
	if (by_resolution)
		log_message(LOG_ERROR "ERROR: Couldn't find requested mode\n");
	return best_number;
}

constexpr char format_words[] = "rgb\0bgr\0\0\0\0\0blt\0xxx";
static_assert(PixelRedGreenBlueReserved8BitPerColor == 0 && PixelBlueGreenRedReserved8BitPerColor == 1 &&
	      PixelBitMask == 2 && PixelBltOnly == 3 && PixelFormatMax == 4);

// "list": every mode that QueryMode describes, one line each, then the
// wait for a key or ten seconds.
void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL *adapter)
{
	EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *mode = adapter->Mode;
	log_message("Available graphics modes are 0-%u\n", mode->MaxMode - 1);
	console_write_utf8("  * = current mode\n  - = unusable mode\n");
	for (uint32_t i = 0; i < mode->MaxMode; i++) {
		mode_facts facts;
		if (!query_mode(adapter, i, &facts))
			continue;
		const char current_mark = i == mode->Mode ? '*' : ' ';
		const char usable_mark = usable_format(facts.format) ? ' ' : '-';
		// The format's word, four bytes a format, "xxx" past the known
		// ones; only the bit-mask format gives its depth.
		const char *word = &format_words[4 * (facts.format < PixelFormatMax ? facts.format : PixelFormatMax)];
		uint32_t depth = facts.format == PixelBitMask ? facts.depth : 0;
		log_message("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", i, current_mark, usable_mark,
			    facts.width, facts.height, word, depth);
	}
	console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
	EFI_INPUT_KEY key;
	EFI_STATUS status = await_keypress(mode_list_wait_us, &key);
	if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
		log_message(LOG_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
		system_table_pointer->BootServices->Stall(mode_list_wait_us);
	}
}

// The mode the request asks for; the current one when it asks for none.
uint32_t requested_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *adapter)
{
	uint32_t current = adapter->Mode->Mode;
	switch (graphics_mode_request.kind) {
	case graphics_request_mode_number:
		return mode_by_number(adapter, current);
	case graphics_request_resolution:
	case graphics_request_auto:
		return search_modes(adapter, current, graphics_mode_request.kind == graphics_request_resolution);
	case graphics_request_list:
		list_modes(adapter);
		return current;
	default:
		return current;
	}
}

} // namespace

EFI_STATUS apply_graphics_mode_request(display_info_table *record, const EFI_GUID *graphics_guid,
				       uint32_t handle_buffer_size)
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	EFI_HANDLE *handles;
	EFI_STATUS status = boot->AllocatePool(EfiLoaderData, handle_buffer_size, reinterpret_cast<void **>(&handles));
	if (status != EFI_SUCCESS)
		return status;
	UINTN size = handle_buffer_size;
	status = boot->LocateHandle(ByProtocol, graphics_guid, nullptr, &size, handles);
	if (status == EFI_SUCCESS) {
		EFI_GRAPHICS_OUTPUT_PROTOCOL *adapter = choose_adapter(handles, size / sizeof(EFI_HANDLE));
		status = EFI_NOT_FOUND;
		if (adapter != nullptr) {
			uint32_t target = requested_mode(adapter);
			if (target != adapter->Mode->Mode && adapter->SetMode(adapter, target) != EFI_SUCCESS)
				log_message(LOG_ERROR "ERROR: Failed to set requested mode\n");
			fill_display_info_table(record, adapter->Mode);
			status = EFI_SUCCESS;
		}
	}
	boot->FreePool(handles);
	return status;
}
