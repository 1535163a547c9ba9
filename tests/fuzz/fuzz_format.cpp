// The formatter with random templates and arguments. The input is split at
// its first NUL: the template, then the argument bytes. Every conversion that
// takes a string gets a NUL-terminated text (8-bit and UTF-16 alike) made
// from the argument bytes; every other argument is a 64-bit number from them.
// All arguments are passed as 64-bit slots, which is how the host's calling
// convention passes both numbers and pointers to a variadic function.
//
// Checked: the result does not depend on the buffer's size, the buffer is
// always terminated, and a cut output holds the complete output's bytes (or a
// NUL where a UTF-16 character did not fit).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format.h"

namespace {

constexpr int max_arguments = 12;

// Skips a width or precision: '*' (one more argument slot) or digits.
char *skip_count(char *p, int &needed)
{
	if (*p == '*') {
		needed++;
		return p + 1;
	}
	while (*p >= '0' && *p <= '9')
		p++;
	return p;
}

// Walks the template as the formatter does and marks which argument slots
// are strings. Cuts the template where a conversion would need more slots.
int classify_arguments(char *format, bool *is_string)
{
	int used = 0;
	for (char *p = format; *p != '\0';) {
		if (*p++ != '%')
			continue;
		if (*p == '%') {
			p++;
			continue;
		}
		char *start = p - 1;
		int needed = 0;
		while (*p && std::strchr("-+ #0", *p))
			p++;
		p = skip_count(p, needed);
		if (*p == '.')
			p = skip_count(p + 1, needed);
		if (*p == 'h' || *p == 'l') {
			char q = *p++;
			if (*p == q)
				p++;
		}
		bool known = *p != '\0' && std::strchr("csdiuoxXp", *p) != nullptr;
		if (known)
			needed++;
		if (used + needed > max_arguments) {
			*start = '\0';
			break;
		}
		if (known && *p == 's')
			is_string[used + needed - 1] = true;
		used += needed;
		if (!known)
			break;
		p++;
	}
	return used;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const uint8_t *split = static_cast<const uint8_t *>(std::memchr(data, 0, size));
	size_t format_size = split ? split - data : size;
	std::vector<char> format(data, data + format_size);
	format.push_back('\0');
	const uint8_t *rest = split ? split + 1 : data + size;
	size_t rest_size = data + size - rest;

	bool is_string[max_arguments] = {};
	classify_arguments(format.data(), is_string);

	// One text for every string argument: the argument bytes, then two
	// NULs, aligned for UTF-16.
	std::vector<uint16_t> text((rest_size + 4) / 2 + 1, 0);
	std::memcpy(text.data(), rest, rest_size);
	uint64_t slots[max_arguments];
	for (int i = 0; i < max_arguments; i++) {
		uint64_t number = 0;
		if (rest_size >= 8 * size_t(i + 1))
			std::memcpy(&number, rest + 8 * i, 8);
		slots[i] = is_string[i] ? reinterpret_cast<uintptr_t>(text.data()) : number;
	}

	auto run = [&](char *buffer, size_t buffer_size) {
		return stub_snprintf(buffer, buffer_size, format.data(), slots[0], slots[1], slots[2], slots[3],
				     slots[4], slots[5], slots[6], slots[7], slots[8], slots[9], slots[10],
				     slots[11]);
	};

	constexpr size_t full_size = 1 << 16;
	static std::vector<char> full(full_size);
	int32_t count = run(full.data(), full_size);
	if (run(nullptr, 0) != count)
		std::abort();
	uint32_t length = static_cast<uint32_t>(count);
	if (full[length < full_size ? length : full_size - 1] != '\0')
		std::abort();

	size_t cut_size = rest_size > 0 ? rest[0] % 64 + 1 : 1;
	std::vector<char> cut(cut_size, 'Z');
	if (run(cut.data(), cut_size) != count)
		std::abort();
	size_t stored = length < cut_size ? length : cut_size - 1;
	if (cut[stored] != '\0')
		std::abort();
	if (length < full_size) {
		for (size_t i = 0; i < stored; i++)
			if (cut[i] != full[i] && cut[i] != '\0' && cut[i] != 'Z')
				std::abort();
	}
	return 0;
}
