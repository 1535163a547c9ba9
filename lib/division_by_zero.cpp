/*
 * The zero-divisor hooks of the ARM run-time ABI. The division and modulo
 * routines of the compiler's support library call them when the divisor is
 * 0; here they never return.
 */
#include "halt_hooks.h"

extern "C" {

// 32-bit division by zero: the silent halt.
[[noreturn]] int __aeabi_idiv0(int)
{
	division_by_zero_halt();
}

// 64-bit division by zero: the silent halt.
[[noreturn]] long long __aeabi_ldiv0(long long)
{
	division_by_zero_halt();
}

} // extern "C"
