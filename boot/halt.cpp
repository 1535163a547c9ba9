/*
 * The boot path's text writer and the halt routines that end every fatal
 * error of the boot entry and decompressor and of the code it carries.
 */
#include "halt.h"
#include "host_seam.h"

namespace {

// The end of every halt: on the processor, a branch to itself.
[[noreturn]] void stop_forever()
{
#if defined(ORVIK_HOST)
	host_halt_stop();
#else
	for (;;)
		asm volatile("");
#endif
}

} // namespace

extern "C" {

// The text is read through a volatile pointer, so every byte up to the NUL
// is really read even though nothing is shown.
void write_boot_message(const char *text)
{
	const volatile char *end = text;
	while (*end != '\0')
		end++;
#if defined(ORVIK_HOST)
	host_boot_message_read(text, static_cast<uint32_t>(end - text));
#endif
}

void halt_with_message(const char *message)
{
	write_boot_message("\n\n");
	write_boot_message(message);
	write_boot_message("\n\n -- System halted");
	stop_forever();
}

// The end of the division routines' zero-divisor path.
void division_by_zero_halt(void)
{
	halt_with_message("Attempting division by 0!");
}

// The end of the object-size tests around libfdt's string-length calls;
// whatever routine is named, the halt is the same.
void buffer_overflow_halt(const char *)
{
	halt_with_message("detected buffer overflow");
}

} // extern "C"
