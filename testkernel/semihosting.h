/*
 * ARM semihosting, the test kernel's only way out: text to the host's
 * console and the exit status of the emulator.
 */
#pragma once

namespace tk {

// Writes a NUL-terminated text to the host console (SYS_WRITE0).
void semihost_write(const char *text);

// Ends the emulation with status 0 when passed is true, else 1 (SYS_EXIT).
// Only returns where no semihosting host listens; the caller then stops.
void semihost_exit(bool passed);

}  // namespace tk
