/*
 * The boot path's text writer and its silent halt. Nothing on this path has
 * a console: the writer reads its texts and shows nothing, and a halt stops
 * the processor for good.
 */
#ifndef ORVIK_BOOT_HALT_H
#define ORVIK_BOOT_HALT_H

#include "halt_hooks.h"

extern "C" {

// Reads text byte by byte up to its terminating NUL; outputs nothing.
void write_boot_message(const char *text);

// Writes "\n\n", the message and "\n\n -- System halted", then loops
// forever, leaving mode, interrupt masks, caches and MMU as they are.
[[noreturn]] void halt_with_message(const char *message);

} // extern "C"

#endif
