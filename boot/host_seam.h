/*
 * The host build's view into the boot path, for the unit tests: what
 * write_boot_message reads, and the end of a halt. The tests implement both.
 * The image has no such seam: there the writer shows nothing and a halt is a
 * branch to itself.
 */
#ifndef ORVIK_BOOT_HOST_SEAM_H
#define ORVIK_BOOT_HOST_SEAM_H

#if defined(ORVIK_HOST)
#include <stdint.h>

extern "C" {

// Receives each text write_boot_message has read, with the byte count read.
void host_boot_message_read(const char *text, uint32_t length);

// Takes the place of the halt's endless loop; must not return.
[[noreturn]] void host_halt_stop();

} // extern "C"
#endif

#endif
