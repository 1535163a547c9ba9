// The simulated console: ConOut keeps every OutputString text for the test;
// ConIn is served by console_input.cpp.
#include "state.h"

namespace simfw {

namespace {

// Text written through ConOut or StdErr is collected in s.console, one element per accepted call;
// injected failures and refused arguments add nothing. to_utf8 turns UTF-16 text into UTF-8, and
// install_console points the system table at the simulated interfaces.
EFI_STATUS EFIAPI sim_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *text)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::OutputString,
				     {reinterpret_cast<uintptr_t>(self), reinterpret_cast<uintptr_t>(text)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	if (self != &s.tables->console_out || text == nullptr)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	s.console.emplace_back(text);
	return finish_call(s, call.record, EFI_SUCCESS);
}

} // namespace

std::string to_utf8(const std::u16string &text)
{
	std::string out;
	for (size_t i = 0; i < text.size(); i++) {
		uint32_t code = text[i];
		if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
		    text[i + 1] <= 0xdfff) {
			// For the pair D83D DE00 this is 0x10000 + 0xf400 + 0x200 = 0x1f600, written below as
			// F0 9F 98 80.
			code = 0x10000 + ((code - 0xd800) << 10) + (text[i + 1] - 0xdc00);
			i++;
		} else if (code >= 0xd800 && code <= 0xdfff) {
			// A surrogate without its partner has no UTF-8 form, so U+FFFD replaces it; the unit
			// after it is still converted on its own.
			code = 0xfffd;
		}
		if (code < 0x80) {
			out += static_cast<char>(code);
		} else if (code < 0x800) {
			out += static_cast<char>(0xc0 | code >> 6);
			out += static_cast<char>(0x80 | (code & 0x3f));
		} else if (code < 0x10000) {
			out += static_cast<char>(0xe0 | code >> 12);
			out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
			out += static_cast<char>(0x80 | (code & 0x3f));
		} else {
			out += static_cast<char>(0xf0 | code >> 18);
			out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
			out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
			out += static_cast<char>(0x80 | (code & 0x3f));
		}
	}
	return out;
}

void install_console(firmware_state &s)
{
	firmware_tables &t = *s.tables;
	t.console_out.OutputString = sim_output_string;
	t.system.ConOut = &t.console_out;
	// StdErr shares the interface of ConOut, so both outputs end up in one list, in call order.
	t.system.StdErr = &t.console_out;
	t.system.ConIn = &t.console_in;
	t.system.ConsoleOutHandle = &t.console_out;
	t.system.ConsoleInHandle = &t.console_in;
	t.system.StandardErrorHandle = &t.console_out;
}

} // namespace simfw
