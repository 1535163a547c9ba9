// The test side of boot/host_seam.h.
#include "seam.h"

#include "host_seam.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace {

std::vector<std::string> messages;
// Null outside ends_in_halt, where a halt has nowhere to jump to and aborts the test program
// instead.
std::jmp_buf *halt_catcher = nullptr;

} // namespace

extern "C" void host_boot_message_read(const char *text, uint32_t length)
{
	messages.emplace_back(text, length);
}

extern "C" void host_halt_stop()
{
	if (halt_catcher == nullptr) {
		std::fputs("boot path halted outside ends_in_halt\n", stderr);
		std::abort();
	}
	std::longjmp(*halt_catcher, 1);
}

namespace boot_test {

const std::vector<std::string> &boot_messages()
{
	return messages;
}

void clear_boot_messages()
{
	messages.clear();
}

bool ends_in_halt(void (*body)(void *), void *context)
{
	std::jmp_buf catcher;
	std::jmp_buf *outer = halt_catcher;
	halt_catcher = &catcher;
	const bool halted = setjmp(catcher) != 0;
	if (!halted)
		body(context);
	// Reached after a normal return and after the long jump alike, so a nested call hands the
	// outer catcher back. outer is not modified after setjmp, so its value survives the jump.
	halt_catcher = outer;
	return halted;
}

std::vector<std::string> halt_texts(const std::string &message)
{
	return {"\n\n", message, "\n\n -- System halted"};
}

} // namespace boot_test
