// memcmp at every pair of places and length: the sign of its result for a
// first difference at each position of interest, and 0 for equal areas.
#include "check.h"

#include "string_routines.h"

namespace sc {

namespace {

// Pairs of differing bytes, each taken both ways: bytes that order one way
// as unsigned char and the other as signed, the extremes, and neighbours.
constexpr unsigned char pairs[][2] = {{0x7f, 0x80}, {0x00, 0xff}, {0x41, 0x42}};

// Positions of a first difference checked: the first and the last twelve
// (the bytes before the first word, the first words and the tail at every
// place within a word), and the middle.
constexpr uint32_t edge_positions = 12;

int sign(int value)
{
    return (value > 0) - (value < 0);
}

// The sign of the first difference, by bytes as unsigned char.
int reference_sign(const unsigned char *left, const unsigned char *right, uint32_t length)
{
    for (uint32_t i = 0; i < length; i++) {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

// Bytes after the compared ones that are equal in the second comparison of
// equal areas, before the difference that an overrun would reach.
constexpr uint32_t equal_beyond = 8;

struct areas {
    alignas(8) unsigned char left[places + longest + equal_beyond + 1];
    alignas(8) unsigned char right[places + longest + equal_beyond + 1];
};

// Compares length bytes at the areas' places and checks the result's sign.
// at describes the differences, or what lies beyond equal areas.
void compare_case(tally &t, const areas &a, uint32_t left_place, uint32_t right_place,
                  uint32_t length, const tk::line &at)
{
    const unsigned char *left = a.left + left_place;
    const unsigned char *right = a.right + right_place;
    const int expected = reference_sign(left, right, length);
    const int returned = memcmp(left, right, length);
    t.cases++;
    if (sign(returned) == expected)
        return;
    tk::line why;
    why.add("left +").add_digits(left_place, 1).add(" right +").add_digits(right_place, 1)
        .add(" length ");
    add_decimal(why, int32_t(length)).add(at.text).add(": returned ");
    add_decimal(why, returned).add(expected < 0   ? ", expected < 0"
                                   : expected > 0 ? ", expected > 0"
                                                  : ", expected 0");
    fail(t, why);
}

void compare_places(tally &t, areas &a, uint32_t left_place, uint32_t right_place,
                    uint32_t length)
{
    // Equal bytes inside; unequal ones just before and just after, which
    // the comparison must not reach. Then equal bytes after them too, up to
    // a difference further on, where a comparison that overruns its length
    // does not stop at once.
    for (uint32_t i = 0; i < sizeof(a.left); i++) {
        a.left[i] = 0x00;
        a.right[i] = 0xff;
    }
    for (uint32_t i = 0; i < length; i++)
        a.left[left_place + i] = a.right[right_place + i] = source_byte(i);
    compare_case(t, a, left_place, right_place, length, tk::line());
    for (uint32_t i = length; i < length + equal_beyond; i++)
        a.left[left_place + i] = a.right[right_place + i] = source_byte(i);
    compare_case(t, a, left_place, right_place, length,
                 tk::line().add(", equal 8 bytes beyond"));
    for (uint32_t i = length; i < length + equal_beyond; i++) {
        a.left[left_place + i] = 0x00;
        a.right[right_place + i] = 0xff;
    }

    for (uint32_t p = 0; p < length; p++) {
        if (p >= edge_positions && p + edge_positions < length && p != length / 2)
            continue;
        for (const auto &pair : pairs)
            for (uint32_t way = 0; way < 2; way++) {
                const unsigned char in_left = pair[way], in_right = pair[1 - way];
                unsigned char *l = a.left + left_place + p;
                unsigned char *r = a.right + right_place + p;
                // The first difference at p, and where there is room a
                // second one of the other sign right after it, which a
                // comparison of whole little-endian words would weigh more.
                l[0] = in_left, r[0] = in_right;
                const bool second = p + 1 < length;
                if (second)
                    l[1] = in_right, r[1] = in_left;
                // ", 0x7f:0x80 at 12 then 0x80:0x7f": left's and right's bytes.
                tk::line at;
                at.add(", 0x").add_digits(in_left, 2).add(":0x").add_digits(in_right, 2).add(" at ");
                add_decimal(at, int32_t(p));
                if (second)
                    at.add(" then 0x").add_digits(in_right, 2).add(":0x").add_digits(in_left, 2);
                compare_case(t, a, left_place, right_place, length, at);
                l[0] = r[0] = source_byte(p);
                if (second)
                    l[1] = r[1] = source_byte(p + 1);
            }
    }
}

}  // namespace

void check_memcmp(tally &t)
{
    areas a;
    for (uint32_t left_place = 0; left_place < places; left_place++)
        for (uint32_t right_place = 0; right_place < places; right_place++)
            for (uint32_t i = 0; i < length_count; i++)
                compare_places(t, a, left_place, right_place, length_at(i));
}

}  // namespace sc
