/*
 * The halts that the libraries' failure paths end in: the zero-divisor path
 * of the division routines and the object-size test of strnlen_checked.h.
 * Both are silent and final; the boot entry and decompressor implements them
 * (boot/halt.cpp).
 */
#ifndef ORVIK_HALT_HOOKS_H
#define ORVIK_HALT_HOOKS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Halts with "Attempting division by 0!". */
void division_by_zero_halt(void) __attribute__((noreturn));

/* Halts with "detected buffer overflow"; the routine name is ignored. */
void buffer_overflow_halt(const char *routine) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif
