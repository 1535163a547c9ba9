// Number readers for command-line values.
#include "numbers.h"

#include "character_class.h"

namespace {

constexpr uint8_t digit_classes = char_class_digit | char_class_hex_letter;

// "0x" or "0X" at text.
bool has_hex_prefix(const char *text)
{
	return text[0] == '0' && (text[1] | 0x20) == 'x';
}

} // namespace

uint64_t parse_unsigned_number(const char *text, const char **end, uint32_t base)
{
	if (base == 0) {
		if (has_hex_prefix(text) && has_character_class(text[2], digit_classes)) {
			base = 16;
			text += 2;
		} else {
			base = text[0] == '0' ? 8 : 10;
		}
	} else if (base == 16 && has_hex_prefix(text)) {
		text += 2;
	}

	uint64_t value = 0;
	for (; has_character_class(*text, digit_classes); text++) {
		uint32_t digit = has_character_class(*text, char_class_digit)
					 ? static_cast<uint32_t>(*text - '0')
					 : static_cast<uint32_t>((*text | 0x20) - 'a' + 10);
		if (digit >= base)
			break;
		value = value * base + digit;
	}
	if (end != nullptr)
		*end = text;
	return value;
}

int32_t parse_signed_number(const char *text, const char **end, uint32_t base)
{
	bool negative = *text == '-';
	if (negative)
		text++;
	uint32_t value = static_cast<uint32_t>(parse_unsigned_number(text, end, base));
	return static_cast<int32_t>(negative ? 0u - value : value);
}

int read_list_integer(const char **cursor, int32_t *value)
{
	const char *p = *cursor;
	if (p == nullptr || *p == '\0')
		return 0;
	bool negative = *p == '-';
	if (negative)
		p++;
	const char *end;
	uint32_t number = static_cast<uint32_t>(parse_unsigned_number(p, &end, 0));
	*cursor = end;
	if (value != nullptr)
		*value = static_cast<int32_t>(negative ? 0u - number : number);
	if (end == p)
		return 0;
	if (*end == ',') {
		*cursor = end + 1;
		return 2;
	}
	return *end == '-' ? 3 : 1;
}

const char *read_integer_list(const char *text, int32_t slots, int32_t *values)
{
	const char *cursor = text;
	// 64 bits: a range may advance the index by up to 2^32 - 1, which must
	// neither wrap nor turn negative and index memory before the array.
	int64_t index = 1;
	while (slots == 0 || index < slots) {
		int32_t *entry = slots == 0 ? &values[0] : &values[index];
		int result = read_list_integer(&cursor, entry);
		if (result == 0)
			break;
		if (result == 3) {
			cursor++; // past the '-'
			int32_t first = *entry;
			int32_t last = parse_signed_number(cursor, nullptr, 0);
			if (last < first)
				break;
			int64_t span = int64_t(last) - first;
			for (int64_t i = 1; slots != 0 && i < span && index + i < slots; i++)
				values[index + i] = static_cast<int32_t>(first + i);
			index += span;
			continue; // last is read as the next element
		}
		index++;
		if (result == 1)
			break;
	}
	values[0] = static_cast<int32_t>(index - 1);
	return cursor;
}

uint64_t parse_size_with_suffix(const char *text, const char **end)
{
	const char *p;
	uint64_t value = parse_unsigned_number(text, &p, 0);
	uint32_t shift = 0;
	switch (*p | 0x20) {
	case 'k': shift = 10; break;
	case 'm': shift = 20; break;
	case 'g': shift = 30; break;
	case 't': shift = 40; break;
	case 'p': shift = 50; break;
	case 'e': shift = 60; break;
	}
	if (shift != 0) {
		value <<= shift;
		p++;
	}
	if (end != nullptr)
		*end = p;
	return value;
}
