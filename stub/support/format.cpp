// The stub's bounded formatter. Decimal digits come from multiplications by
// reciprocals, octal and hexadecimal digits from shifts: no division routine
// is linked for it.
#include "format.h"

#if defined(ORVIK_HOST)
#include <string.h>
#else
#include "string_routines.h"
#endif

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";
constexpr char null_text[] = "(null)";

// Conversion flags.
constexpr uint32_t flag_left = 0x01;  // '-'
constexpr uint32_t flag_plus = 0x02;  // '+'
constexpr uint32_t flag_space = 0x04; // ' '
constexpr uint32_t flag_alternate = 0x08; // '#'
constexpr uint32_t flag_zero = 0x10;  // '0'

// The caller's buffer and the count of every byte of the complete output.
struct output {
	char *buffer;
	size_t size;
	uint32_t count;
};

// Stores one byte when its position lies inside the buffer; counts it.
void put_byte(output &out, char byte)
{
	if (out.count < out.size)
		out.buffer[out.count] = byte;
	out.count++;
}

// put_byte of byte, repeated times; the stores stop at the buffer's end.
void put_repeated(output &out, char byte, uint32_t repeated)
{
	while (repeated > 0 && out.count < out.size) {
		out.buffer[out.count++] = byte;
		repeated--;
	}
	out.count += repeated;
}

// A character of 2 to 4 bytes from UTF-16 text: stored only when it and a
// terminating NUL both fit, else a NUL at its first position, so cut output
// never ends inside it. Counted either way.
void put_utf8_character(output &out, const char *bytes, uint32_t length)
{
	if (length < out.size && out.count < out.size - length)
		memcpy(out.buffer + out.count, bytes, length);
	else if (out.count < out.size)
		out.buffer[out.count] = '\0';
	out.count += length;
}

constexpr bool is_high_surrogate(uint16_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
constexpr bool is_low_surrogate(uint16_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }
constexpr bool is_surrogate(uint16_t unit) { return unit >= 0xd800 && unit <= 0xdfff; }

constexpr uint32_t utf8_length(uint16_t unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

// Bytes of UTF-8 that the units before the first 0 unit give within limit
// bytes, never splitting a character; *unit_count receives the units taken.
// The limit is tested before each unit is read: text bounded by a precision
// (the load options) need not be terminated.
uint32_t measure_utf16(const uint16_t *text, uint32_t limit, uint32_t *unit_count)
{
	uint32_t bytes = 0;
	uint32_t i = 0;
	while (bytes < limit && text[i] != 0) {
		uint32_t length;
		uint32_t units = 1;
		if (is_high_surrogate(text[i])) {
			if (limit - bytes < 4)
				break;
			if (is_low_surrogate(text[i + 1])) {
				length = 4;
				units = 2;
			} else {
				length = 3;
			}
		} else {
			length = utf8_length(text[i]);
			if (length > limit - bytes)
				break;
		}
		bytes += length;
		i += units;
	}
	*unit_count = i;
	return bytes;
}

// Writes unit_count units of text as UTF-8; surrogates outside a pair
// become U+FFFD.
void put_utf16(output &out, const uint16_t *text, uint32_t unit_count)
{
	for (uint32_t i = 0; i < unit_count; i++) {
		uint32_t code = text[i];
		if (code < 0x80) {
			put_byte(out, static_cast<char>(code));
			continue;
		}
		if (is_high_surrogate(code) && i + 1 < unit_count && is_low_surrogate(text[i + 1])) {
			code = 0x10000 + ((code - 0xd800) << 10) + (text[i + 1] - 0xdc00);
			i++;
		} else if (is_surrogate(code)) {
			code = 0xfffd;
		}
		char bytes[4];
		uint32_t length;
		if (code < 0x800) {
			bytes[0] = static_cast<char>(0xc0 | code >> 6);
			length = 2;
		} else if (code < 0x10000) {
			bytes[0] = static_cast<char>(0xe0 | code >> 12);
			bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
			length = 3;
		} else {
			bytes[0] = static_cast<char>(0xf0 | code >> 18);
			bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3f));
			bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
			length = 4;
		}
		bytes[length - 1] = static_cast<char>(0x80 | (code & 0x3f));
		put_utf8_character(out, bytes, length);
	}
}

// The spaces of a field of length bytes in width: before the text, or after
// it with '-'.
void put_field(output &out, uint32_t flags, uint32_t width, uint32_t length, bool before)
{
	if (width > length && ((flags & flag_left) == 0) == before)
		put_repeated(out, ' ', width - length);
}

// Writes the decimal digits of value, without leading zeros, at the end of
// digits[20]; returns how many (none for 0).
uint32_t decimal_digits(uint64_t value, char *digits)
{
	uint32_t a0 = value & 0xffff;
	uint32_t a1 = (value >> 16) & 0xffff;
	uint32_t a2 = (value >> 32) & 0xffff;
	uint32_t a3 = value >> 48;
	// 2^16 = 6e4 + 5536; 2^32 = 42e8 + 9496e4 + 7296;
	// 2^48 = 281e12 + 4749e8 + 7671e4 + 656.
	uint32_t carry = emit_four_digits_carry(digits + 20, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
	carry = emit_four_digits_carry(digits + 16, 6 * a1 + 9496 * a2 + 7671 * a3 + carry);
	carry = emit_four_digits_carry(digits + 12, 42 * a2 + 4749 * a3 + carry);
	carry = emit_four_digits_carry(digits + 8, 281 * a3 + carry);
	emit_four_digits(digits + 4, carry);
	uint32_t count = 20;
	while (count > 0 && digits[20 - count] == '0')
		count--;
	return count;
}

// Writes the digits of value in base 8 (shift 3) or 16 (shift 4) at the end
// of digits[22]; returns how many (none for 0). lower sets bit 0x20 of each.
uint32_t shifted_digits(uint64_t value, uint32_t shift, bool lower, char *digits)
{
	uint32_t count = 0;
	uint32_t mask = (1u << shift) - 1;
	for (; value != 0; value >>= shift) {
		char digit = hex_digits[value & mask];
		digits[21 - count++] = lower ? static_cast<char>(digit | 0x20) : digit;
	}
	return count;
}

// One integer conversion of an already read value.
void put_integer(output &out, char conversion, uint32_t flags, uint32_t width, int32_t precision,
		 bool has_precision, uint64_t value, bool is_negative)
{
	char sign = 0;
	if (conversion == 'd' || conversion == 'i') {
		if (is_negative)
			sign = '-';
		else if (flags & flag_plus)
			sign = '+';
		else if (flags & flag_space)
			sign = ' ';
	}

	char digits[22];
	uint32_t count;
	const char *first;
	if (conversion == 'd' || conversion == 'i' || conversion == 'u') {
		count = decimal_digits(value, digits + 2);
		first = digits + 22 - count;
	} else {
		count = shifted_digits(value, conversion == 'o' ? 3 : 4, conversion != 'X', digits);
		first = digits + 22 - count;
	}

	uint32_t positions = has_precision ? static_cast<uint32_t>(precision) : conversion == 'p' ? 8 : 1;
	if (positions < count)
		positions = count;

	uint32_t prefix = 0;
	if (flags & flag_alternate) {
		if (conversion == 'o') {
			if (positions == count)
				positions++;
		} else if (positions > 0) {
			prefix = 2;
		}
	}

	uint32_t fixed = (sign ? 1 : 0) + prefix;
	if ((flags & flag_zero) && width > fixed && width - fixed > positions)
		positions = width - fixed;

	put_field(out, flags, width, fixed + positions, true);
	if (sign)
		put_byte(out, sign);
	if (prefix) {
		put_byte(out, '0');
		put_byte(out, conversion == 'X' ? 'X' : 'x');
	}
	put_repeated(out, '0', positions - count);
	for (uint32_t i = 0; i < count; i++)
		put_byte(out, first[i]);
	put_field(out, flags, width, fixed + positions, false);
}

} // namespace

void emit_four_digits(char *end, uint32_t value)
{
	// (v * 0xccd) >> 15 is v / 10 for every v below 16,389.
	uint32_t tens = (value * 0xccd) >> 15;
	uint32_t hundreds = (tens * 0xccd) >> 15;
	uint32_t thousands = (hundreds * 0xccd) >> 15;
	end[-1] = static_cast<char>('0' + value - tens * 10);
	end[-2] = static_cast<char>('0' + tens - hundreds * 10);
	end[-3] = static_cast<char>('0' + hundreds - thousands * 10);
	end[-4] = static_cast<char>('0' + thousands);
}

uint32_t emit_four_digits_carry(char *end, uint32_t value)
{
	// The upper half of value * 0x346dc5d7, shifted right by 11 more bits,
	// is value / 10,000 for every value below 1,128,869,999.
	uint32_t quotient = static_cast<uint32_t>((uint64_t(value) * 0x346dc5d7u) >> 32) >> 11;
	emit_four_digits(end, value - quotient * 10000);
	return quotient;
}

int32_t parse_format_int(const char **cursor, va_list *args)
{
	const char *p = *cursor;
	if (*p == '*') {
		*cursor = p + 1;
		return va_arg(*args, int32_t);
	}
	uint32_t value = 0;
	while (*p >= '0' && *p <= '9')
		value = value * 10 + static_cast<uint32_t>(*p++ - '0');
	*cursor = p;
	return static_cast<int32_t>(value);
}

int32_t stub_vsnprintf(char *buffer, size_t size, const char *format, va_list args)
{
	va_list ap;
	va_copy(ap, args);
	output out = {buffer, size, 0};
	const char *p = format;

	while (*p != '\0') {
		if (*p != '%') {
			put_byte(out, *p++);
			continue;
		}
		if (p[1] == '%') {
			put_byte(out, '%');
			p += 2;
			continue;
		}
		p++;

		uint32_t flags = 0;
		for (;; p++) {
			if (*p == '-')
				flags |= flag_left;
			else if (*p == '+')
				flags |= flag_plus;
			else if (*p == ' ')
				flags |= flag_space;
			else if (*p == '#')
				flags |= flag_alternate;
			else if (*p == '0')
				flags |= flag_zero;
			else
				break;
		}

		int32_t signed_width = parse_format_int(&p, &ap);
		uint32_t width = static_cast<uint32_t>(signed_width);
		if (signed_width < 0) {
			flags |= flag_left;
			width = 0u - width;
		}
		if (flags & flag_left)
			flags &= ~flag_zero;

		int32_t precision = 0;
		bool has_precision = false;
		if (*p == '.') {
			p++;
			precision = parse_format_int(&p, &ap);
			if (precision >= 0) {
				has_precision = true;
				flags &= ~flag_zero;
			}
		}

		char qualifier = 0;
		bool doubled = false;
		if (*p == 'h' || *p == 'l') {
			qualifier = *p++;
			if (*p == qualifier) {
				doubled = true;
				p++;
			}
		}
		bool wide = qualifier == 'l' && !doubled;

		char conversion = *p;
		switch (conversion) {
		case 'c':
		case 's': {
			// A character is text of its own: one byte, or one unit
			// and a 0 unit, printed whatever the precision.
			uint32_t limit = has_precision ? static_cast<uint32_t>(precision) : UINT32_MAX;
			char byte;
			uint16_t units[2];
			const void *argument;
			if (conversion == 'c') {
				uint32_t character = va_arg(ap, uint32_t);
				byte = static_cast<char>(character);
				units[0] = static_cast<uint16_t>(character);
				units[1] = 0;
				argument = wide ? static_cast<const void *>(units) : &byte;
				limit = UINT32_MAX;
			} else {
				argument = va_arg(ap, const void *);
				if (argument == nullptr) {
					argument = limit >= 6 ? null_text : "";
					wide = false;
				}
			}
			uint32_t unit_count = 0;
			uint32_t length;
			if (wide)
				length = measure_utf16(static_cast<const uint16_t *>(argument), limit, &unit_count);
			else if (conversion == 'c')
				length = 1;
			else
				length = static_cast<uint32_t>(strnlen(static_cast<const char *>(argument), limit));
			put_field(out, flags, width, length, true);
			if (wide) {
				put_utf16(out, static_cast<const uint16_t *>(argument), unit_count);
			} else {
				const char *text = static_cast<const char *>(argument);
				for (uint32_t i = 0; i < length; i++)
					put_byte(out, text[i]);
			}
			put_field(out, flags, width, length, false);
			break;
		}
		case 'd':
		case 'i':
		case 'u':
		case 'o':
		case 'x':
		case 'X':
		case 'p': {
			// The argument as its qualifier gives it ('p' always a
			// word), extended by its signedness to 64 bits.
			bool is_signed = conversion == 'd' || conversion == 'i';
			uint64_t value;
			if (conversion != 'p' && qualifier == 'l' && doubled) {
				value = va_arg(ap, uint64_t);
			} else {
				uint32_t word = va_arg(ap, uint32_t);
				if (conversion != 'p' && qualifier == 'h') {
					uint32_t shift = doubled ? 24 : 16;
					word = is_signed ? static_cast<uint32_t>(static_cast<int32_t>(word << shift) >> shift)
							 : word << shift >> shift;
				}
				value = is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(word)))
						  : word;
			}
			// The magnitude in 64 bits, so that -2^63 prints whole.
			bool is_negative = is_signed && static_cast<int64_t>(value) < 0;
			if (is_negative)
				value = 0 - value;
			if (is_signed || conversion == 'u')
				flags &= ~flag_alternate;
			put_integer(out, conversion, flags, width, precision, has_precision, value, is_negative);
			break;
		}
		default:
			// Unknown conversions, the NUL and '%' end the output here.
			goto finish;
		}
		p++;
	}

finish:
	va_end(ap);
	if (size != 0)
		buffer[out.count < size - 1 ? out.count : size - 1] = '\0';
	return static_cast<int32_t>(out.count);
}

int32_t stub_snprintf(char *buffer, size_t size, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	int32_t count = stub_vsnprintf(buffer, size, format, args);
	va_end(args);
	return count;
}
