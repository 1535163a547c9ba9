/*
 * The standard string and memory routines, byte by byte: small, and correct
 * at any alignment with unaligned accesses switched off.
 */
#include "string_routines.h"

// The compiler must not recognise these loops as the routines they implement
// and turn them into calls of themselves.
#pragma GCC optimize("no-tree-loop-distribute-patterns")

namespace {

// Bytes compare as unsigned char, as the standard routines require.
int byte_difference(unsigned char left, unsigned char right)
{
	return static_cast<int>(left) - static_cast<int>(right);
}

} // namespace

extern "C" {

// Copies count bytes; the areas must not overlap.
void *STRING_ROUTINE(memcpy)(void *destination, const void *source, size_t count)
{
	auto *to = static_cast<unsigned char *>(destination);
	const auto *from = static_cast<const unsigned char *>(source);
	for (size_t i = 0; i < count; i++)
		to[i] = from[i];
	return destination;
}

// Copies count bytes between areas that may overlap: forwards when the
// destination lies below the source, backwards otherwise.
void *STRING_ROUTINE(memmove)(void *destination, const void *source, size_t count)
{
	auto *to = static_cast<unsigned char *>(destination);
	const auto *from = static_cast<const unsigned char *>(source);
	if (to < from) {
		for (size_t i = 0; i < count; i++)
			to[i] = from[i];
	} else {
		while (count > 0) {
			count--;
			to[count] = from[count];
		}
	}
	return destination;
}

// Fills count bytes with value converted to unsigned char.
void *STRING_ROUTINE(memset)(void *destination, int value, size_t count)
{
	auto *to = static_cast<unsigned char *>(destination);
	for (size_t i = 0; i < count; i++)
		to[i] = static_cast<unsigned char>(value);
	return destination;
}

// Compares count bytes; the sign of the first differing pair, else 0.
int STRING_ROUTINE(memcmp)(const void *left, const void *right, size_t count)
{
	const auto *a = static_cast<const unsigned char *>(left);
	const auto *b = static_cast<const unsigned char *>(right);
	for (size_t i = 0; i < count; i++) {
		if (a[i] != b[i])
			return byte_difference(a[i], b[i]);
	}
	return 0;
}

// The first of count bytes equal to value (as unsigned char), or null.
void *STRING_ROUTINE(memchr)(const void *area, int value, size_t count)
{
	const auto *p = static_cast<const unsigned char *>(area);
	for (size_t i = 0; i < count; i++) {
		if (p[i] == static_cast<unsigned char>(value))
			return const_cast<unsigned char *>(p + i);
	}
	return nullptr;
}

// The number of bytes before the terminating NUL.
size_t STRING_ROUTINE(strlen)(const char *text)
{
	size_t length = 0;
	while (text[length] != '\0')
		length++;
	return length;
}

// Like strlen, but reads at most limit bytes and returns at most limit.
size_t STRING_ROUTINE(strnlen)(const char *text, size_t limit)
{
	size_t length = 0;
	while (length < limit && text[length] != '\0')
		length++;
	return length;
}

// Compares two NUL-terminated texts.
int STRING_ROUTINE(strcmp)(const char *left, const char *right)
{
	size_t i = 0;
	while (left[i] != '\0' && left[i] == right[i])
		i++;
	return byte_difference(left[i], right[i]);
}

// Compares at most limit bytes of two texts, stopping at a NUL.
int STRING_ROUTINE(strncmp)(const char *left, const char *right, size_t limit)
{
	for (size_t i = 0; i < limit; i++) {
		if (left[i] != right[i] || left[i] == '\0')
			return byte_difference(left[i], right[i]);
	}
	return 0;
}

// The last occurrence of character (as char) in text, the terminating NUL
// included, or null.
char *STRING_ROUTINE(strrchr)(const char *text, int character)
{
	const char wanted = static_cast<char>(character);
	const char *last = nullptr;
	for (;; text++) {
		if (*text == wanted)
			last = text;
		if (*text == '\0')
			return const_cast<char *>(last);
	}
}

// The first occurrence of needle in haystack; haystack itself for an empty
// needle; null when there is none.
char *STRING_ROUTINE(strstr)(const char *haystack, const char *needle)
{
	const size_t needle_length = STRING_ROUTINE(strlen)(needle);
	if (needle_length == 0)
		return const_cast<char *>(haystack);
	for (; *haystack != '\0'; haystack++) {
		if (STRING_ROUTINE(strncmp)(haystack, needle, needle_length) == 0)
			return const_cast<char *>(haystack);
	}
	return nullptr;
}

} // extern "C"
