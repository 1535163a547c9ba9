// Files named on the command line ("initrd=", "dtb="): found in the raw
// UTF-16 load options, opened through a device path converted from their
// text or on the image's own volume, and read back to back into one block of
// EfiLoaderData pages.
#include "file_inputs.h"

#include <string.h>

#include "console.h"
#include "firmware_memory.h"
#include "protocol_interface.h"
#include "system_table.h"

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *device_path_from_text_cache = nullptr;

namespace {

EFI_GUID device_path_from_text_guid = EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;
EFI_GUID simple_file_system_guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID file_info_id = EFI_FILE_INFO_ID;

constexpr uint8_t media_device_path = 4;
constexpr uint8_t file_path_node = 4;

// EFI_FILE_INFO with room for a name of 256 units. Its FileName field also
// holds the path text of the current occurrence until GetInfo overwrites it.
constexpr UINTN file_info_with_name_size = 592;
static_assert(file_info_with_name_size == sizeof(EFI_FILE_INFO) + option_path_units * 2);

// The largest running total whose block, in whole pages, still ends within
// the 32-bit address space.
constexpr uint64_t largest_total = 0xfffff000;

uint32_t round_to_page(uint32_t bytes) { return (bytes + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1); }

uint16_t node_length(const EFI_DEVICE_PATH_PROTOCOL *node)
{
	return static_cast<uint16_t>(node->Length[0] | node->Length[1] << 8);
}

// Takes the path text from the File Path node that begins what LocateDevicePath
// left: its PathName, never more than the node holds and at most 255 units,
// always NUL-terminated. EFI_LOAD_ERROR, after the warning, for any other
// node (a node shorter than its own header included).
EFI_STATUS take_file_path_node(const EFI_DEVICE_PATH_PROTOCOL *node, CHAR16 *path)
{
	uint16_t length = node_length(node);
	if (node->Type != media_device_path || node->SubType != file_path_node ||
	    length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
		log_message(LOG_WARNING "WARNING: Unexpected device path node type: (%x, %x)\n",
			    node->Type, node->SubType);
		return EFI_LOAD_ERROR;
	}
	uint32_t units = (length - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / 2;
	if (units > option_path_units - 1)
		units = option_path_units - 1;
	memcpy(path, node + 1, units * 2);
	path[units] = 0;
	return EFI_SUCCESS;
}

// OpenVolume of either way; its failure is logged.
EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs_proto, EFI_FILE_PROTOCOL **root)
{
	EFI_STATUS status = fs_proto->OpenVolume(fs_proto, root);
	if (status != EFI_SUCCESS)
		log_message(LOG_ERROR "ERROR: Failed to open volume\n");
	return status;
}

// The first way: the path text converted to a device path, its volume found
// by LocateDevicePath and the text replaced by the File Path node's
// PathName. EFI_UNSUPPORTED or EFI_NOT_FOUND when the second way is to be
// tried; another status ends the call.
EFI_STATUS open_volume_from_text(CHAR16 *path, EFI_FILE_PROTOCOL **root)
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	if (device_path_from_text_cache == nullptr) {
		EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *found = nullptr;
		if (boot->LocateProtocol(&device_path_from_text_guid, nullptr,
					 reinterpret_cast<void **>(&found)) != EFI_SUCCESS ||
		    found == nullptr)
			return EFI_UNSUPPORTED;
		device_path_from_text_cache = found;
	}

	EFI_DEVICE_PATH_PROTOCOL *converted = device_path_from_text_cache->ConvertTextToDevicePath(path);
	if (converted == nullptr)
		return EFI_NOT_FOUND;
	EFI_DEVICE_PATH_PROTOCOL *remaining = converted;
	EFI_HANDLE handle;
	EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs_proto = nullptr;
	EFI_STATUS status = EFI_NOT_FOUND;
	if (boot->LocateDevicePath(&simple_file_system_guid, &remaining, &handle) == EFI_SUCCESS &&
	    interface_status(boot->HandleProtocol(handle, &simple_file_system_guid,
						  reinterpret_cast<void **>(&fs_proto)),
			     fs_proto, EFI_NOT_FOUND) == EFI_SUCCESS)
		status = take_file_path_node(remaining, path);
	// The converted path is ours to give back, by the pointer the
	// conversion returned; the remaining node lies inside it.
	boot->FreePool(converted);
	if (status != EFI_SUCCESS)
		return status;
	return open_volume(fs_proto, root);
}

// The second way: the volume the image itself was loaded from.
EFI_STATUS open_own_volume(EFI_LOADED_IMAGE_PROTOCOL *image, EFI_FILE_PROTOCOL **root)
{
	EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs_proto;
	EFI_STATUS status = interface_status(system_table_pointer->BootServices->HandleProtocol(
						     image->DeviceHandle, &simple_file_system_guid,
						     reinterpret_cast<void **>(&fs_proto)),
					     fs_proto, EFI_UNSUPPORTED);
	if (status != EFI_SUCCESS) {
		log_message(LOG_ERROR "ERROR: Failed to handle fs_proto\n");
		return status;
	}
	return open_volume(fs_proto, root);
}

// The block of files read so far: its address and the running total, which
// its pages cover.
struct load_block {
	uint32_t address;
	uint32_t total;
};

// Takes a block for new_total bytes, below the soft limit when that lies
// below the hard one (the hard limit when the soft attempt finds no memory),
// else below the hard limit, and moves the earlier files into it.
EFI_STATUS grow_block(load_block &block, uint32_t new_total, uint32_t soft_limit,
		      uint32_t hard_limit)
{
	uint32_t address;
	EFI_STATUS status = EFI_OUT_OF_RESOURCES;
	if (soft_limit < hard_limit)
		status = allocate_pages_below(new_total, &address, soft_limit);
	if (status == EFI_OUT_OF_RESOURCES)
		status = allocate_pages_below(new_total, &address, hard_limit);
	if (status != EFI_SUCCESS)
		return status;
	if (block.total != 0) {
		memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(address)),
		       reinterpret_cast<const void *>(static_cast<uintptr_t>(block.address)), block.total);
		release_pages(block.total, block.address);
	}
	block.address = address;
	return EFI_SUCCESS;
}

// Opens the file of the path text on root and appends its bytes to the
// block; a directory is refused with EFI_LOAD_ERROR. Closes the file (and
// root) in every case; on failure the block is left as it must be released.
EFI_STATUS append_file(EFI_FILE_PROTOCOL *root, EFI_FILE_INFO *info, load_block &block,
		       uint32_t soft_limit, uint32_t hard_limit)
{
	// GetInfo overwrites the path text with the file's own name: a copy
	// names the path should it turn out to be a directory.
	CHAR16 given[option_path_units];
	CHAR16 *path = info->FileName;
	uint32_t length = 0;
	for (; path[length] != 0; length++) {
		if (path[length] == u'/')
			path[length] = u'\\';
		given[length] = path[length];
	}
	given[length] = 0;

	EFI_FILE_PROTOCOL *file;
	EFI_STATUS status = root->Open(root, &file, path, EFI_FILE_MODE_READ, 0);
	if (status != EFI_SUCCESS) {
		log_message(LOG_ERROR "ERROR: Failed to open file: %ls\n", path);
		root->Close(root);
		return status;
	}
	UINTN info_size = file_info_with_name_size;
	status = file->GetInfo(file, &file_info_id, &info_size, info);
	if (status != EFI_SUCCESS) {
		log_message(LOG_ERROR "ERROR: Failed to get file info\n");
		goto close;
	}
	// A directory's FileSize is no count of bytes to read: each Read
	// gives one entry, and the next one lands misaligned in the block.
	if (info->Attribute & EFI_FILE_DIRECTORY) {
		log_message(LOG_ERROR "ERROR: Cannot load a directory: %ls\n", given);
		status = EFI_LOAD_ERROR;
		goto close;
	}
	{
		uint32_t file_size = static_cast<uint32_t>(info->FileSize);
		uint32_t new_total = block.total + file_size;
		// A total past the 32-bit block would wrap and a later file
		// would be read beyond the pages: refused like an allocation.
		if (uint64_t(block.total) + file_size > largest_total)
			status = EFI_OUT_OF_RESOURCES;
		else if (round_to_page(new_total) > round_to_page(block.total))
			status = grow_block(block, new_total, soft_limit, hard_limit);
		if (status != EFI_SUCCESS) {
			log_message(LOG_ERROR "ERROR: Failed to allocate memory for files\n");
			goto close;
		}
		uint8_t *position = reinterpret_cast<uint8_t *>(
			static_cast<uintptr_t>(block.address + block.total));
		// From here a failure releases the block by the new total.
		block.total = new_total;
		uint32_t remaining = file_size;
		while (remaining != 0) {
			UINTN count = remaining;
			status = file->Read(file, &count, position);
			// No bytes while some are missing would loop for ever.
			if (status == EFI_SUCCESS && count == 0)
				status = EFI_DEVICE_ERROR;
			if (status != EFI_SUCCESS) {
				log_message(LOG_ERROR "ERROR: Failed to read file\n");
				goto close;
			}
			position += count;
			remaining -= count;
		}
	}
close:
	file->Close(file);
	root->Close(root);
	return status;
}

} // namespace

void adjust_load_options(void **options, uint32_t *size)
{
	(void)options;
	(void)size;
}

bool next_option_path(const CHAR16 *options, uint32_t units, const void *option,
		      uint32_t option_size, CHAR16 path[option_path_units], uint32_t *consumed)
{
	uint32_t n = option_size / 2;
	for (uint32_t k = 0; uint64_t(k) + n < units; k++) {
		if (memcmp(options + k, option, option_size) != 0)
			continue;
		uint32_t i = k + n;
		while (i < units && (options[i] == u'\\' || options[i] == u'/'))
			i++;
		uint32_t copied = 0;
		while (copied < option_path_units - 1 && i < units) {
			CHAR16 unit = options[i++];
			if (unit == 0 || unit == u' ' || unit == u'\n')
				break;
			path[copied++] = unit;
		}
		path[copied] = 0;
		*consumed = i;
		return true;
	}
	return false;
}

EFI_STATUS load_files_from_command_line(EFI_LOADED_IMAGE_PROTOCOL *image, const void *option,
					int32_t option_size, uint32_t soft_limit,
					uint32_t hard_limit, uint32_t *address, uint32_t *size)
{
	if (address == nullptr || size == nullptr)
		return EFI_INVALID_PARAMETER;
	void *options = image->LoadOptions;
	uint32_t options_size = image->LoadOptionsSize;
	adjust_load_options(&options, &options_size);
	// Options without an address hold nothing, as for the command line;
	// an option text of negative size names nothing.
	if (options == nullptr || option_size < 0)
		options_size = 0;

	alignas(8) uint8_t file_info_with_name[file_info_with_name_size];
	EFI_FILE_INFO *info = reinterpret_cast<EFI_FILE_INFO *>(file_info_with_name);
	const CHAR16 *rest = static_cast<const CHAR16 *>(options);
	uint32_t units = options_size / 2;
	load_block block = {0, 0};
	uint32_t consumed;
	while (next_option_path(rest, units, option, static_cast<uint32_t>(option_size),
				info->FileName, &consumed)) {
		rest += consumed;
		units -= consumed;
		EFI_FILE_PROTOCOL *root;
		EFI_STATUS status = open_volume_from_text(info->FileName, &root);
		if (status == EFI_NOT_FOUND || status == EFI_UNSUPPORTED)
			status = open_own_volume(image, &root);
		if (status == EFI_SUCCESS)
			status = append_file(root, info, block, soft_limit, hard_limit);
		if (status != EFI_SUCCESS) {
			release_pages(block.total, block.address);
			return status;
		}
	}
	*address = block.address;
	*size = block.total;
	return block.total == 0 ? EFI_NOT_READY : EFI_SUCCESS;
}
