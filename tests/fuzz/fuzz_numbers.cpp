// The number readers on texts of any bytes. The first byte chooses the base
// and the list's slot count; the rest is the text. Checked: every reader
// stops inside the text, the signed reader keeps the unsigned reader's low
// 32 bits, and the list reader writes only inside its array (which
// AddressSanitizer watches: the array is allocated to its exact size).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	const uint32_t bases[] = {0, 10, 16, 8, 2};
	uint32_t base = bases[data[0] % 5];
	int32_t slots = data[0] >> 3; // 0 to 31
	std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
	text = text.substr(0, text.find('\0'));
	const char *start = text.c_str();
	const char *limit = start + text.size();
	auto inside = [&](const char *p) { return p >= start && p <= limit; };

	const char *end = nullptr;
	uint64_t value = parse_unsigned_number(start, &end, base);
	if (!inside(end))
		std::abort();

	const char *signed_end = nullptr;
	int32_t signed_value = parse_signed_number(start, &signed_end, base);
	if (!inside(signed_end))
		std::abort();
	if (text[0] != '-' && signed_value != static_cast<int32_t>(static_cast<uint32_t>(value)))
		std::abort();

	const char *cursor = start;
	int32_t element;
	while (read_list_integer(&cursor, &element) == 2)
		if (!inside(cursor))
			std::abort();
	if (!inside(cursor))
		std::abort();

	size_t entries = slots == 0 ? 1 : slots;
	std::unique_ptr<int32_t[]> values(new int32_t[entries]);
	if (!inside(read_integer_list(start, slots, values.get())))
		std::abort();

	if (!inside([&] {
		    const char *size_end;
		    parse_size_with_suffix(start, &size_end);
		    return size_end;
	    }()))
		std::abort();
	return 0;
}
