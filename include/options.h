/*
 * The command-line options the stub obeys itself, and the text routines of
 * their parser. Words the parser does not know are left to the kernel.
 */
#ifndef ORVIK_OPTIONS_H
#define ORVIK_OPTIONS_H

#include <stdint.h>

#include "efi.h"

// Settings written by the parser, 0 or 1, all 0 at start.
extern uint8_t opt_noinitrd;		  // "noinitrd"
extern uint8_t opt_novamap;		  // "efi=novamap"; the sequence may set it too
extern uint8_t opt_disable_early_pci_dma; // "efi=disable_early_pci_dma" / "efi=no_disable_early_pci_dma"

// Cleared by every "efi" option with a value; nothing sets it.
extern uint8_t efi_list_flag;

// Parses a private copy (EfiLoaderData pool) of at most the first 1023
// bytes of cmdline and sets message_threshold, the opt_ flags and
// graphics_mode_request; the last occurrence of a word wins. Returns 0, also
// for no cmdline, or AllocatePool's status when the copy was not granted
// (then nothing was parsed). Prints nothing.
EFI_STATUS parse_command_line_options(const char *cmdline);

// Cuts the name[=value] token at position (never white space or the NUL)
// out of the text in place, honouring double quotes, and returns the start
// of the next token. *value is none when the token has no '='.
char *split_next_param(char *position, char **name, char **value);

// The first position at or after position whose character is not white
// space.
char *skip_whitespace(char *position);

// 1 while efi_list_flag is 0, else 0.
int efi_list_flag_is_clear();

// 1 when one of the comma-separated items of list equals item exactly,
// else 0.
int comma_list_has_item(const char *list, const char *item);

#endif
