/*
 * Messages with levels on the firmware console, and the console writers that
 * turn the system's UTF-8 text into the firmware's UTF-16.
 *
 * A message may begin with a level prefix: byte 0x01, then '0' to '7' (a
 * level, printed after "EFI stub: ") or 'c' (no level). Levels in use: 3
 * error, 4 warning, 6 information, 7 debug.
 */
#ifndef ORVIK_CONSOLE_H
#define ORVIK_CONSOLE_H

#include <stdint.h>

#include "efi.h"

// The level prefixes that begin a message's format: byte 0x01 and the
// level's character, kept as a literal of its own so that the character can
// never join an octal escape. log_message(LOG_ERROR "ERROR: ...\n").
#define LOG_ERROR "\001" "3"
#define LOG_WARNING "\001" "4"
#define LOG_INFO "\001" "6"
#define LOG_DEBUG "\001" "7"
#define LOG_PLAIN "\001" "c"

// Messages at this level or above are dropped. 7 at start; the command line
// sets 4 ("quiet") or 10 ("efi=debug").
extern int32_t message_threshold;

// Prints the message unless its level is at or above message_threshold.
// Returns 0 when dropped, -1 when the text was cut at 255 bytes (then
// "[Message truncated]\n" follows it), else the formatted length, not
// counting "EFI stub: ".
int32_t log_message(const char *format, ...);

// Writes a NUL-terminated UTF-8 text to ConOut in pieces of at most 127
// units, with a carriage return before each line feed. Invalid sequences
// print byte by byte as U+0080 to U+00FF.
void console_write_utf8(const char *text);

// Passes a NUL-terminated UTF-16 text to ConOut's OutputString; returns its
// status.
EFI_STATUS console_write_utf16(const CHAR16 *text);

#endif
