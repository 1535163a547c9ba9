// memset at every place and length, against a byte-by-byte fill.
#include "check.h"

#include "string_routines.h"

namespace sc {

namespace {

// The values stored: none, all bits, the high bit with others, a plain
// one, and an int beyond a byte, of which only the low byte counts.
constexpr int fill_values[] = {0x00, 0xff, 0xa5, 0x3c, 0x1c3};

// One memset of length bytes at to_place. The area's bytes before it never
// equal the stored byte (their low nibbles differ), so that a byte missed
// shows.
void fill_case(tally &t, uint32_t to_place, uint32_t length, int value)
{
    alignas(8) unsigned char area[guard + places + longest + guard];
    alignas(8) unsigned char expected[sizeof(area)];
    const auto byte = static_cast<unsigned char>(value);
    const uint32_t to = guard + to_place;
    const uint32_t span = to + length + guard;
    for (uint32_t i = 0; i < span; i++)
        area[i] = expected[i] = static_cast<unsigned char>(byte ^ 0x5a ^ (i << 4));
    for (uint32_t i = 0; i < length; i++)
        expected[to + i] = byte;

    t.cases++;
    tk::line why;
    why.add("to +").add_digits(to_place, 1).add(" length ");
    add_decimal(why, int32_t(length)).add(" value ").add_hex(uint32_t(value));
    void *returned = memset(area + to, value, length);
    if (returned != area + to)
        fail(t, why.add(": returned another address"));
    else if (!same_bytes(area, expected, span, to, length, why))
        fail(t, why);
}

}  // namespace

void check_memset(tally &t)
{
    for (int value : fill_values)
        for (uint32_t to_place = 0; to_place < places; to_place++)
            for (uint32_t i = 0; i < length_count; i++)
                fill_case(t, to_place, length_at(i), value);
}

}  // namespace sc
