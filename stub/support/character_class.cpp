// The Latin-1 class of every byte value.
#include "character_class.h"

namespace {
constexpr uint8_t C = char_class_control;
constexpr uint8_t S = char_class_control | char_class_space;	   // 0x09-0x0d
constexpr uint8_t B = char_class_space | char_class_hard_space;   // 0x20, 0xa0
constexpr uint8_t P = char_class_punctuation;
constexpr uint8_t D = char_class_digit;
constexpr uint8_t X = char_class_upper | char_class_hex_letter;   // 'A'-'F'
constexpr uint8_t U = char_class_upper;
constexpr uint8_t x = char_class_lower | char_class_hex_letter;   // 'a'-'f'
constexpr uint8_t L = char_class_lower;
} // namespace

const uint8_t character_class_table[256] = {
	C, C, C, C, C, C, C, C, C, S, S, S, S, S, C, C, // 0x00
	C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, // 0x10
	B, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, // 0x20
	D, D, D, D, D, D, D, D, D, D, P, P, P, P, P, P, // 0x30
	P, X, X, X, X, X, X, U, U, U, U, U, U, U, U, U, // 0x40
	U, U, U, U, U, U, U, U, U, U, U, P, P, P, P, P, // 0x50
	P, x, x, x, x, x, x, L, L, L, L, L, L, L, L, L, // 0x60
	L, L, L, L, L, L, L, L, L, L, L, P, P, P, P, C, // 0x70
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x80
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x90
	B, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, // 0xa0
	P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, // 0xb0
	U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, // 0xc0
	U, U, U, U, U, U, U, P, U, U, U, U, U, U, U, L, // 0xd0
	L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, // 0xe0
	L, L, L, L, L, L, L, P, L, L, L, L, L, L, L, L, // 0xf0
};
