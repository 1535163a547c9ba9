// memcpy between areas apart, memmove between areas apart and overlapping,
// both ways, each against a byte-by-byte copy.
#include "check.h"

#include "string_routines.h"

namespace sc {

namespace {

// "to +3 from +5 length 33": the places of destination and source and the
// length, the start of every failure line.
tk::line describe(uint32_t to_place, uint32_t from_place, uint32_t length)
{
    tk::line text;
    text.add("to +").add_digits(to_place, 1).add(" from +").add_digits(from_place, 1)
        .add(" length ");
    add_decimal(text, int32_t(length));
    return text;
}

// One memcpy: length bytes from the source area at from_place to a stale
// destination area at to_place, compared with the bytes copied one by one,
// guards included.
void copy_case(tally &t, uint32_t to_place, uint32_t from_place, uint32_t length)
{
    alignas(8) unsigned char from[places + longest];
    alignas(8) unsigned char area[guard + places + longest + guard];
    alignas(8) unsigned char expected[sizeof(area)];
    const uint32_t to = guard + to_place;
    const uint32_t span = to + length + guard;
    for (uint32_t i = 0; i < from_place + length; i++)
        from[i] = source_byte(i);
    for (uint32_t i = 0; i < span; i++)
        area[i] = expected[i] = stale_byte(i);
    for (uint32_t i = 0; i < length; i++)
        expected[to + i] = from[from_place + i];

    t.cases++;
    tk::line why = describe(to_place, from_place, length);
    void *returned = memcpy(area + to, from + from_place, length);
    if (returned != area + to)
        fail(t, why.add(": returned another address"));
    else if (!same_bytes(area, expected, span, to, length, why))
        fail(t, why);
}

// One memmove within one area: length bytes from from_place to distance
// bytes above it (below when negative). The source's bytes are source
// bytes, all others stale; the expected result is the source's bytes as
// they were, copied one by one.
void move_case(tally &t, uint32_t from_place, int32_t distance, uint32_t length)
{
    alignas(8) unsigned char area[guard + 2 * (longest + 2 * places) + guard];
    alignas(8) unsigned char expected[sizeof(area)];
    const uint32_t below = distance < 0 ? (uint32_t(-distance) + places - 1) & ~(places - 1) : 0;
    const uint32_t from = guard + below + from_place;
    const uint32_t to = from + distance;
    const uint32_t span = (to > from ? to : from) + length + guard;
    for (uint32_t i = 0; i < span; i++) {
        const bool source = i >= from && i < from + length;
        area[i] = expected[i] = source ? source_byte(i) : stale_byte(i);
    }
    for (uint32_t i = 0; i < length; i++)
        expected[to + i] = area[from + i];

    t.cases++;
    tk::line why = describe(to & (places - 1), from_place, length);
    why.add(" distance ");
    add_decimal(why, distance);
    void *returned = memmove(area + to, area + from, length);
    if (returned != area + to)
        fail(t, why.add(": returned another address"));
    else if (!same_bytes(area, expected, span, to, length, why))
        fail(t, why);
}

// Distances of overlapping moves, taken both ways: every one up to nine,
// the place within a word shared or not, and both sides of one and two
// blocks (a block is loaded whole before it is stored).
constexpr int32_t overlap_distances[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 24,
                                         28, 31, 32, 33, 36, 40, 63, 64, 65};

}  // namespace

void check_memcpy(tally &t)
{
    for (uint32_t to_place = 0; to_place < places; to_place++)
        for (uint32_t from_place = 0; from_place < places; from_place++)
            for (uint32_t i = 0; i < length_count; i++)
                copy_case(t, to_place, from_place, length_at(i));
}

void check_memmove_apart(tally &t)
{
    // Just past the source's end, or just before its start, at every place.
    for (uint32_t from_place = 0; from_place < places; from_place++)
        for (uint32_t i = 0; i < length_count; i++) {
            const uint32_t length = length_at(i);
            const uint32_t clear = ((length + places - 1) & ~(places - 1)) + places;
            for (uint32_t step = 0; step < places; step++) {
                move_case(t, from_place, int32_t(clear + step), length);
                move_case(t, from_place, -int32_t(clear + step), length);
            }
        }
}

void check_memmove_overlapping(tally &t)
{
    for (uint32_t from_place = 0; from_place < places; from_place++)
        for (uint32_t i = 0; i < length_count; i++) {
            const uint32_t length = length_at(i);
            move_case(t, from_place, 0, length);
            for (int32_t distance : overlap_distances) {
                move_case(t, from_place, distance, length);
                move_case(t, from_place, -distance, length);
            }
        }
}

}  // namespace sc
