// The option parser with the graphics request parser behind it, on command
// lines of any bytes. Checked: the caller's text is untouched, the working
// copy is freed, and every setting holds one of the values the parser may
// give it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "graphics_request.h"
#include "options.h"
#include "simfw.h"

namespace {

// A fresh, small firmware for every input: no state (journal, console,
// memory) carries over from one input to the next.
simfw::firmware_options small_firmware()
{
	simfw::firmware_options options;
	options.ram_size = 1 << 20;
	return options;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	simfw::firmware fw(small_firmware());
	std::string line(reinterpret_cast<const char *>(data), size);
	line = line.substr(0, line.find('\0'));
	std::string original = line;

	message_threshold = 7;
	opt_noinitrd = opt_novamap = opt_disable_early_pci_dma = 0;
	graphics_mode_request = {};

	if (parse_command_line_options(line.c_str()) != EFI_SUCCESS)
		std::abort();
	if (line != original || fw.outstanding_pools() != 0)
		std::abort();
	if (message_threshold != 7 && message_threshold != 4 && message_threshold != 10)
		std::abort();
	if (opt_noinitrd > 1 || opt_novamap > 1 || opt_disable_early_pci_dma > 1)
		std::abort();
	const struct graphics_mode_request &r = graphics_mode_request;
	if (r.kind > graphics_request_list || r.pixel_format < -1 || r.pixel_format > 1)
		std::abort();
	return 0;
}
