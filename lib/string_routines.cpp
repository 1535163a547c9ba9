/*
 * The standard string and memory routines. Correct at any alignment with
 * unaligned accesses switched off: the memory routines move and compare
 * whole words, eight at a time over long runs, where both areas share their
 * place within a word, and bytes at the edges and everywhere else. Only
 * aligned word accesses, and instructions every processor from ARMv4 up has.
 */
#include "string_routines.h"

#include <stdint.h>

// The compiler must not recognise these loops as the routines they implement
// and turn them into calls of themselves.
#pragma GCC optimize("no-tree-loop-distribute-patterns")

namespace {

// A word that may alias bytes of any type.
typedef uint32_t __attribute__((__may_alias__)) word;

constexpr uintptr_t word_mask = sizeof(word) - 1;
// Eight words: one block, moved as eight registers loaded, then stored.
constexpr size_t block_size = 8 * sizeof(word);
// Below this length the words are not worth reaching.
constexpr size_t word_threshold = 2 * sizeof(word);

// Bytes compare as unsigned char, as the standard routines require.
int byte_difference(unsigned char left, unsigned char right)
{
	return static_cast<int>(left) - static_cast<int>(right);
}

bool word_aligned(const void *p)
{
	return (reinterpret_cast<uintptr_t>(p) & word_mask) == 0;
}

// True when the two addresses lie at the same place within a word, so that
// aligning one aligns the other.
bool share_alignment(const void *a, const void *b)
{
	return ((reinterpret_cast<uintptr_t>(a) ^ reinterpret_cast<uintptr_t>(b)) & word_mask) == 0;
}

// The block loops: while count holds a block, move (or fill) eight words
// and advance the pointers past them; count keeps what is left. On the
// processor each block is one eight-register load and one store.
void move_blocks_up(word *&to, const word *&from, size_t &count)
{
#if defined(__arm__)
	if (count >= block_size)
		asm volatile("1:	ldmia	%[from]!, {r3-r10}\n"
		             "	sub	%[count], %[count], #32\n"
		             "	stmia	%[to]!, {r3-r10}\n"
		             "	cmp	%[count], #32\n"
		             "	bhs	1b\n"
		             : [to] "+r"(to), [from] "+r"(from), [count] "+r"(count)
		             :
		             : "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "cc", "memory");
#else
	for (; count >= block_size; count -= block_size, to += 8, from += 8) {
		const word w0 = from[0], w1 = from[1], w2 = from[2], w3 = from[3];
		const word w4 = from[4], w5 = from[5], w6 = from[6], w7 = from[7];
		to[0] = w0, to[1] = w1, to[2] = w2, to[3] = w3;
		to[4] = w4, to[5] = w5, to[6] = w6, to[7] = w7;
	}
#endif
}

// As move_blocks_up, downwards: to and from point past the blocks.
void move_blocks_down(word *&to, const word *&from, size_t &count)
{
#if defined(__arm__)
	if (count >= block_size)
		asm volatile("1:	ldmdb	%[from]!, {r3-r10}\n"
		             "	sub	%[count], %[count], #32\n"
		             "	stmdb	%[to]!, {r3-r10}\n"
		             "	cmp	%[count], #32\n"
		             "	bhs	1b\n"
		             : [to] "+r"(to), [from] "+r"(from), [count] "+r"(count)
		             :
		             : "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "cc", "memory");
#else
	for (; count >= block_size; count -= block_size) {
		to -= 8, from -= 8;
		const word w0 = from[0], w1 = from[1], w2 = from[2], w3 = from[3];
		const word w4 = from[4], w5 = from[5], w6 = from[6], w7 = from[7];
		to[0] = w0, to[1] = w1, to[2] = w2, to[3] = w3;
		to[4] = w4, to[5] = w5, to[6] = w6, to[7] = w7;
	}
#endif
}

// As move_blocks_up, storing pattern.
void fill_blocks(word *&to, word pattern, size_t &count)
{
#if defined(__arm__)
	if (count >= block_size)
		asm volatile("	mov	r3, %[pattern]\n"
		             "	mov	r4, %[pattern]\n"
		             "	mov	r5, %[pattern]\n"
		             "	mov	r6, %[pattern]\n"
		             "1:	stmia	%[to]!, {r3-r6}\n"
		             "	sub	%[count], %[count], #32\n"
		             "	stmia	%[to]!, {r3-r6}\n"
		             "	cmp	%[count], #32\n"
		             "	bhs	1b\n"
		             : [to] "+r"(to), [count] "+r"(count)
		             : [pattern] "r"(pattern)
		             : "r3", "r4", "r5", "r6", "cc", "memory");
#else
	for (; count >= block_size; count -= block_size, to += 8) {
		to[0] = pattern, to[1] = pattern, to[2] = pattern, to[3] = pattern;
		to[4] = pattern, to[5] = pattern, to[6] = pattern, to[7] = pattern;
	}
#endif
}

// Copies count bytes upwards, lowest first. Safe for overlapping areas when
// the destination lies below the source: every block is loaded whole before
// it is stored, and nothing stored is read again.
void copy_forward(unsigned char *to, const unsigned char *from, size_t count)
{
	if (count >= word_threshold && share_alignment(to, from)) {
		while (!word_aligned(to)) {
			*to++ = *from++;
			count--;
		}
		auto *t = reinterpret_cast<word *>(to);
		auto *f = reinterpret_cast<const word *>(from);
		move_blocks_up(t, f, count);
		for (; count >= sizeof(word); count -= sizeof(word))
			*t++ = *f++;
		to = reinterpret_cast<unsigned char *>(t);
		from = reinterpret_cast<const unsigned char *>(f);
	}
	while (count > 0) {
		*to++ = *from++;
		count--;
	}
}

// Copies count bytes downwards, highest first; to and from point past the
// areas' ends. Safe for overlapping areas when the destination lies above
// the source.
void copy_backward(unsigned char *to, const unsigned char *from, size_t count)
{
	if (count >= word_threshold && share_alignment(to, from)) {
		while (!word_aligned(to)) {
			*--to = *--from;
			count--;
		}
		auto *t = reinterpret_cast<word *>(to);
		auto *f = reinterpret_cast<const word *>(from);
		move_blocks_down(t, f, count);
		for (; count >= sizeof(word); count -= sizeof(word))
			*--t = *--f;
		to = reinterpret_cast<unsigned char *>(t);
		from = reinterpret_cast<const unsigned char *>(f);
	}
	while (count > 0) {
		*--to = *--from;
		count--;
	}
}

} // namespace

extern "C" {

// Copies count bytes; the areas must not overlap.
void *STRING_ROUTINE(memcpy)(void *destination, const void *source, size_t count)
{
	copy_forward(static_cast<unsigned char *>(destination),
	             static_cast<const unsigned char *>(source), count);
	return destination;
}

// Copies count bytes between areas that may overlap: forwards when the
// destination lies below the source, backwards when above, not at all when
// they are the same.
void *STRING_ROUTINE(memmove)(void *destination, const void *source, size_t count)
{
	auto *to = static_cast<unsigned char *>(destination);
	const auto *from = static_cast<const unsigned char *>(source);
	if (to < from)
		copy_forward(to, from, count);
	else if (to != from)
		copy_backward(to + count, from + count, count);
	return destination;
}

// Fills count bytes with value converted to unsigned char.
void *STRING_ROUTINE(memset)(void *destination, int value, size_t count)
{
	auto *to = static_cast<unsigned char *>(destination);
	const auto byte = static_cast<unsigned char>(value);
	if (count >= word_threshold) {
		while (!word_aligned(to)) {
			*to++ = byte;
			count--;
		}
		auto *t = reinterpret_cast<word *>(to);
		const word pattern = byte * 0x01010101u;
		fill_blocks(t, pattern, count);
		for (; count >= sizeof(word); count -= sizeof(word))
			*t++ = pattern;
		to = reinterpret_cast<unsigned char *>(t);
	}
	while (count > 0) {
		*to++ = byte;
		count--;
	}
	return destination;
}

// Compares count bytes; the sign of the first differing pair, else 0. Equal
// words are passed over whole; the first unequal one is compared by bytes.
int STRING_ROUTINE(memcmp)(const void *left, const void *right, size_t count)
{
	const auto *a = static_cast<const unsigned char *>(left);
	const auto *b = static_cast<const unsigned char *>(right);
	if (count >= word_threshold && share_alignment(a, b)) {
		while (!word_aligned(a)) {
			if (*a != *b)
				return byte_difference(*a, *b);
			a++, b++;
			count--;
		}
		const auto *wa = reinterpret_cast<const word *>(a);
		const auto *wb = reinterpret_cast<const word *>(b);
		for (; count >= sizeof(word) && *wa == *wb; count -= sizeof(word))
			wa++, wb++;
		a = reinterpret_cast<const unsigned char *>(wa);
		b = reinterpret_cast<const unsigned char *>(wb);
	}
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
