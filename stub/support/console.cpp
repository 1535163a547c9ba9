// Messages with levels, and the UTF-8 to UTF-16 console writers.
#include "console.h"

#include "format.h"
#include "system_table.h"

int32_t message_threshold = 7;

namespace {

constexpr char level_marker = '\001';
constexpr uint32_t message_buffer_size = 256;
// A piece is written once it holds more than this many units; one more
// character (a line feed with its carriage return, or a surrogate pair)
// and the 0 unit still fit the buffer.
constexpr uint32_t piece_limit = 125;
constexpr uint32_t piece_buffer_units = 130;

// Decodes the sequence of k bytes (2 to 4) that starts at text. Returns the
// code point, or -1 when a continuation byte is missing, the value is a
// surrogate, lies above U+10FFFF or is not in its shortest form. Reads no
// byte after a failed continuation test, so never past a NUL.
int32_t decode_sequence(const uint8_t *text, uint32_t k)
{
	uint32_t value = text[0] & (0x7f >> k);
	for (uint32_t i = 1; i < k; i++) {
		if ((text[i] & 0xc0) != 0x80)
			return -1;
		value = value << 6 | (text[i] & 0x3f);
	}
	uint32_t shortest = 1 + (value >= 0x80) + (value >= 0x800) + (value >= 0x10000);
	if (value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff) || shortest != k)
		return -1;
	return static_cast<int32_t>(value);
}

// Number of leading one bits of a byte.
uint32_t leading_ones(uint8_t byte)
{
	// The byte at the top of a word whose low bits are ones: never 0.
	return static_cast<uint32_t>(__builtin_clz(~(static_cast<uint32_t>(byte) << 24)));
}

} // namespace

EFI_STATUS console_write_utf16(const CHAR16 *text)
{
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = system_table_pointer->ConOut;
	return out->OutputString(out, text);
}

void console_write_utf8(const char *text)
{
	CHAR16 piece[piece_buffer_units];
	uint32_t units = 0;
	const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
	while (*p != 0) {
		if (*p == '\n')
			piece[units++] = u'\r';
		uint32_t k = leading_ones(*p);
		int32_t value = -1;
		if (k == 0)
			value = *p;
		else if (k >= 2 && k <= 4)
			value = decode_sequence(p, k);

		if (value < 0) {
			// Not a character: the byte stands for itself.
			piece[units++] = *p++;
		} else if (value < 0x10000) {
			piece[units++] = static_cast<CHAR16>(value);
			p += k == 0 ? 1 : k;
		} else {
			piece[units++] = static_cast<CHAR16>(0xd800 + ((value - 0x10000) >> 10));
			piece[units++] = static_cast<CHAR16>(0xdc00 + (value & 0x3ff));
			p += k;
		}

		if (units > piece_limit || *p == 0) {
			piece[units] = 0;
			console_write_utf16(piece);
			units = 0;
		}
	}
}

int32_t log_message(const char *format, ...)
{
	int32_t level = -1;
	uint32_t skipped = 0;
	if (format[0] == level_marker && format[1] >= '0' && format[1] <= '7') {
		level = format[1] - '0';
		skipped = 2;
	} else if (format[0] == level_marker && format[1] == 'c') {
		skipped = 2;
	}
	if (level >= message_threshold)
		return 0;
	if (level >= 0)
		console_write_utf8("EFI stub: ");

	char text[message_buffer_size];
	va_list args;
	va_start(args, format);
	int32_t length = stub_vsnprintf(text, sizeof(text), format + skipped, args);
	va_end(args);

	console_write_utf8(text);
	if (static_cast<uint32_t>(length) > message_buffer_size - 1) {
		console_write_utf8("[Message truncated]\n");
		return -1;
	}
	return length;
}
