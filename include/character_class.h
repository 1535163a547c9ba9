/*
 * The Latin-1 character classes of the stub's text readers.
 */
#ifndef ORVIK_CHARACTER_CLASS_H
#define ORVIK_CHARACTER_CLASS_H

#include <stdint.h>

constexpr uint8_t char_class_upper = 0x01;
constexpr uint8_t char_class_lower = 0x02;
constexpr uint8_t char_class_digit = 0x04;
constexpr uint8_t char_class_control = 0x08;
constexpr uint8_t char_class_punctuation = 0x10;
constexpr uint8_t char_class_space = 0x20;	 // 0x09-0x0d, 0x20, 0xa0
constexpr uint8_t char_class_hex_letter = 0x40; // 'A'-'F', 'a'-'f'
constexpr uint8_t char_class_hard_space = 0x80; // 0x20, 0xa0

// The classes of every byte value, indexed by the byte taken as unsigned.
extern const uint8_t character_class_table[256];

// True when the character has any of the given classes.
inline bool has_character_class(char character, uint8_t classes)
{
	return (character_class_table[static_cast<uint8_t>(character)] & classes) != 0;
}

#endif
