// The command-line option parser and its text routines.
#include "options.h"

#if defined(ORVIK_HOST)
#include <string.h>
#else
#include "string_routines.h"
#endif

#include "character_class.h"
#include "console.h"
#include "graphics_request.h"
#include "system_table.h"

uint8_t opt_noinitrd = 0;
uint8_t opt_novamap = 0;
uint8_t opt_disable_early_pci_dma = 0;
uint8_t efi_list_flag = 0;

namespace {

constexpr size_t command_line_limit = 1023;
constexpr char quote = '"';

bool is_space(char character) { return has_character_class(character, char_class_space); }

// Applies the items of an "efi" option's comma list.
void apply_efi_list(const char *list)
{
	efi_list_flag = 0;
	if (comma_list_has_item(list, "nochunk")) {
		// Accepted; changes nothing.
	}
	if (comma_list_has_item(list, "novamap"))
		opt_novamap = 1;
	if (comma_list_has_item(list, "disable_early_pci_dma"))
		opt_disable_early_pci_dma = 1;
	if (comma_list_has_item(list, "no_disable_early_pci_dma"))
		opt_disable_early_pci_dma = 0;
	if (comma_list_has_item(list, "debug"))
		message_threshold = 10;
}

// Acts on one token; false when it ends the parsing ("--" alone).
bool apply_option(const char *name, const char *value)
{
	if (strcmp(name, "--") == 0 && value == nullptr)
		return false;
	if (strcmp(name, "quiet") == 0)
		message_threshold = 4;
	else if (strcmp(name, "noinitrd") == 0)
		opt_noinitrd = 1;
	else if (strcmp(name, "efi") == 0 && value != nullptr)
		apply_efi_list(value);
	else if (strcmp(name, "video") == 0 && value != nullptr && starts_with(value, "efifb:"))
		parse_graphics_mode_request(value + strlen("efifb:"));
	// "nokaslr" is accepted and changes nothing; other words are the kernel's.
	return true;
}

} // namespace

char *skip_whitespace(char *position)
{
	while (is_space(*position))
		position++;
	return position;
}

char *split_next_param(char *position, char **name, char **value)
{
	bool in_quotes = *position == quote;
	char *start = in_quotes ? position + 1 : position;
	char *separator = nullptr;
	char *p = start;
	for (; *p != '\0'; p++) {
		if (!in_quotes && is_space(*p))
			break;
		if (*p == '=' && separator == nullptr && p != start)
			separator = p;
		else if (*p == quote)
			in_quotes = !in_quotes;
	}

	*name = start;
	*value = nullptr;
	if (separator != nullptr) {
		*separator = '\0';
		*value = separator + 1;
		if (**value == quote) {
			++*value;
			if (p[-1] == quote)
				p[-1] = '\0';
		}
	}
	if (start != position && p != start && p[-1] == quote)
		p[-1] = '\0';

	if (*p != '\0')
		*p++ = '\0';
	return skip_whitespace(p);
}

int efi_list_flag_is_clear()
{
	return efi_list_flag == 0 ? 1 : 0;
}

int comma_list_has_item(const char *list, const char *item)
{
	size_t length = strlen(item);
	const char *p = list;
	while (*p != '\0') {
		if (strncmp(p, item, length) == 0 && (p[length] == ',' || p[length] == '\0'))
			return 1;
		while (*p != '\0' && *p != ',')
			p++;
		if (*p == ',')
			p++;
	}
	return 0;
}

EFI_STATUS parse_command_line_options(const char *cmdline)
{
	if (cmdline == nullptr)
		return EFI_SUCCESS;

	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	size_t length = strnlen(cmdline, command_line_limit);
	char *copy;
	EFI_STATUS status = boot->AllocatePool(EfiLoaderData, length + 1, reinterpret_cast<void **>(&copy));
	if (status != EFI_SUCCESS)
		return status;
	memcpy(copy, cmdline, length);
	copy[length] = '\0';

	char *position = skip_whitespace(copy);
	while (*position != '\0') {
		char *name;
		char *value;
		position = split_next_param(position, &name, &value);
		if (!apply_option(name, value))
			break;
	}

	boot->FreePool(copy);
	return EFI_SUCCESS;
}
