// The UTF-8 command line, made from the loaded image's UTF-16 load options.
#include "sequence.h"

#include "character_class.h"
#include "console.h"
#include "format.h"
#include "options.h"
#include "system_table.h"
#include "tpm_measure.h"

namespace {

// The text parsed when the load options give none. Empty in this build.
constexpr char default_command_line[] = "";

// The command line has at most this many bytes, its NUL not counted.
constexpr uint32_t command_line_limit = 1023;

constexpr bool is_high_surrogate(uint16_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
constexpr bool is_low_surrogate(uint16_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

// UTF-8 bytes that the formatting engine writes for the first unit_count
// units of options, up to the first line feed or NUL. A text that would reach
// 1024 bytes is cut before the last white space outside double quotes (to
// nothing when there is none), with a message.
uint32_t utf8_length_of_options(const uint16_t *options, uint32_t unit_count)
{
	uint32_t length = 0;
	uint32_t cut = 0;
	bool quoted = false;
	for (uint32_t i = 0; i < unit_count;) {
		uint16_t unit = options[i++];
		if (unit <= 0x7f) {
			if (unit == '\n' || unit == 0)
				break;
			if (unit == '"')
				quoted = !quoted;
			else if (!quoted && (character_class_table[unit] & char_class_space))
				cut = length;
			length += 1;
		} else if (unit <= 0x7ff) {
			length += 2;
		} else if (is_high_surrogate(unit) && i == unit_count) {
			// A high surrogate in the last unit is dropped.
		} else if (is_high_surrogate(unit) && is_low_surrogate(options[i])) {
			length += 4;
			i++;
		} else {
			length += 3; // also a lone surrogate, written as U+FFFD
		}
		if (length > command_line_limit) {
			log_message(LOG_ERROR "ERROR: Command line is too long: truncated to %d bytes\n", static_cast<int>(cut));
			return cut;
		}
	}
	return length;
}

} // namespace

char *load_options_to_utf8(EFI_LOADED_IMAGE_PROTOCOL *image, int32_t *allocation_size)
{
	const uint16_t *options = static_cast<const uint16_t *>(image->LoadOptions);
	uint32_t options_size = image->LoadOptionsSize;

	// Options without an address are empty: there is nothing to measure.
	if (options == nullptr)
		options_size = 0;
	if (options_size != 0)
		tpm_measure_buffer(reinterpret_cast<uintptr_t>(options), options_size, load_options_event);

	uint32_t length = utf8_length_of_options(options, options_size / 2);
	char *text;
	if (system_table_pointer->BootServices->AllocatePool(EfiLoaderData, length + 1,
							     reinterpret_cast<void **>(&text)) != EFI_SUCCESS)
		return nullptr;
	stub_snprintf(text, length + 1, "%.*ls", static_cast<int>(length), options);
	*allocation_size = static_cast<int32_t>(length + 1);
	return text;
}

EFI_STATUS fetch_and_parse_command_line(EFI_LOADED_IMAGE_PROTOCOL *image, char **command_line)
{
	int32_t allocation_size;
	char *text = load_options_to_utf8(image, &allocation_size);
	if (text == nullptr) {
		log_message(LOG_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
		return EFI_OUT_OF_RESOURCES;
	}
	EFI_STATUS status = EFI_SUCCESS;
	if (text[0] == '\0')
		status = parse_command_line_options(default_command_line);
	if (status == EFI_SUCCESS)
		status = parse_command_line_options(text);
	if (status != EFI_SUCCESS) {
		log_message(LOG_ERROR "ERROR: Failed to parse options\n");
		system_table_pointer->BootServices->FreePool(text);
		return status;
	}
	*command_line = text;
	return EFI_SUCCESS;
}
