// The zero-divisor halt that stub code ends in, for the host programs that
// run it without the boot path: the halt is final, so the program stops.
#include <cstdio>
#include <cstdlib>

#include "halt_hooks.h"

extern "C" void division_by_zero_halt(void)
{
	std::fputs("halted: Attempting division by 0!\n", stderr);
	std::abort();
}
