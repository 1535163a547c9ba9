// The UTF-8 console writer and the message printer against the simulated
// console. Checked: every OutputString call carries 1 to 127 units and no 0
// unit; text of plain ASCII arrives unchanged but for a carriage return
// before each line feed; a message is cut at 255 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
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

bool is_ascii(const std::string &text)
{
	for (char c : text)
		if (static_cast<uint8_t>(c) >= 0x80)
			return false;
	return true;
}

void check_pieces(const simfw::firmware &fw)
{
	for (const std::u16string &piece : fw.console_pieces())
		if (piece.empty() || piece.size() > 127 || piece.find(u'\0') != std::u16string::npos)
			std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	simfw::firmware fw(small_firmware());
	std::string text(reinterpret_cast<const char *>(data), size);
	text = text.substr(0, text.find('\0'));

	console_write_utf8(text.c_str());
	check_pieces(fw);
	if (is_ascii(text)) {
		std::string expected;
		for (char c : text) {
			if (c == '\n')
				expected += '\r';
			expected += c;
		}
		if (fw.console_text() != expected)
			std::abort();
	}

	fw.clear_console();
	message_threshold = 7;
	int32_t result = log_message(LOG_INFO "%s", text.c_str());
	check_pieces(fw);
	if (text.size() > 255 ? result != -1 : result != static_cast<int32_t>(text.size()))
		std::abort();
	return 0;
}
