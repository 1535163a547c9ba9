// The search for "initrd=" or "dtb=" in raw UTF-16 load options and the
// path extraction, alone and inside the file loader, on options of any
// bytes (an odd last byte included). The options lie in a buffer of exactly
// their size, so that a read past them is caught. Checked: each step stays
// within the options and moves forward, every path is at most 255 units
// without the units that end a path or the slashes that lead one, and the
// loader gives back everything it took on failure, closes every file and
// frees every converted device path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "console.h"
#include "file_inputs.h"
#include "files.h"
#include "simfw.h"

namespace {

const char16_t initrd_text[] = u"initrd=";
const char16_t dtb_text[] = u"dtb=";

void check_path(const CHAR16 *path)
{
	uint32_t length = 0;
	while (path[length] != 0) {
		if (path[length] == u' ' || path[length] == u'\n' || length >= option_path_units - 1)
			std::abort();
		length++;
	}
	if (length != 0 && (path[0] == u'/' || path[0] == u'\\'))
		std::abort();
}

// The search alone, over the whole options.
void walk(const CHAR16 *options, uint32_t units, const void *option, uint32_t option_size)
{
	CHAR16 path[option_path_units];
	uint32_t consumed;
	while (next_option_path(options, units, option, option_size, path, &consumed)) {
		if (consumed == 0 || consumed > units)
			std::abort();
		check_path(path);
		options += consumed;
		units -= consumed;
	}
}

simfw::firmware_options small_firmware()
{
	simfw::firmware_options options;
	options.ram_size = 4 << 20;
	return options;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	uint8_t control = data[0];
	const void *option = (control & 1) ? static_cast<const void *>(dtb_text) : initrd_text;
	uint32_t option_size = (control & 1) ? 8 : 14;
	size_t options_size = size - 1;
	std::unique_ptr<uint8_t[]> options(new uint8_t[options_size ? options_size : 1]);
	std::memcpy(options.get(), data + 1, options_size);
	// UTF-16 units need their alignment; a heap block has it.
	const CHAR16 *units = reinterpret_cast<const CHAR16 *>(options.get());
	walk(units, uint32_t(options_size / 2), option, option_size);

	simfw::firmware fw(small_firmware());
	simfw::file_services files(fw);
	message_threshold = 7;
	device_path_from_text_cache = nullptr;
	EFI_HANDLE own = files.add_volume("own", simfw::vendor_node(1));
	files.add_file(own, u"a", std::vector<uint8_t>(3000, 0xa1));
	files.add_file(own, u"b\\c", std::vector<uint8_t>(5000, 0xb2));
	files.add_file(own, u"e", {});
	if (control & 2) {
		files.install_device_path_from_text();
		EFI_HANDLE disk = files.add_volume("disk", simfw::vendor_node(2));
		files.add_file(disk, u"\\d", std::vector<uint8_t>(100, 0xd3));
	}
	EFI_LOADED_IMAGE_PROTOCOL image = {};
	image.DeviceHandle = own;
	image.LoadOptions = options.get();
	image.LoadOptionsSize = uint32_t(options_size);
	uint32_t pools = fw.outstanding_pools();
	uint32_t address = 0x12345678, loaded = 0x12345678;
	EFI_STATUS status = load_files_from_command_line(&image, option, int32_t(option_size), 0xffffffff,
							 0xffffffff, &address, &loaded);
	for (const std::u16string &name : files.opened())
		if (name.size() > option_path_units - 1 || name.find(u'/') != std::u16string::npos)
			std::abort();
	if (files.open_handles() != 0 || fw.outstanding_pools() != pools)
		std::abort();
	if (status == EFI_SUCCESS) {
		if (loaded == 0 || fw.outstanding_pages() != (uint64_t(loaded) + 4095) / 4096)
			std::abort();
	} else {
		if (fw.outstanding_pages() != 0)
			std::abort();
		if (status == EFI_NOT_READY ? (address != 0 || loaded != 0)
					    : (address != 0x12345678 || loaded != 0x12345678))
			std::abort();
	}
	return 0;
}
