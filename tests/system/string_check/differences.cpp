// The checker's failure lines and the byte-by-byte comparison of areas.
#include "check.h"

#include "semihosting.h"

namespace sc {

namespace {

// Failures printed in full per routine; the rest are only counted.
constexpr uint32_t printed_failures = 8;

}  // namespace

void print(const tk::line &text)
{
    tk::semihost_write("string check: ");
    tk::semihost_write(text.text);
    tk::semihost_write("\n");
}

tk::line &add_decimal(tk::line &text, int32_t value)
{
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    if (value < 0)
        text.put('-');
    char digits[10];
    uint32_t count = 0;
    do {
        // Division by ten without the run-time library's divider.
        uint32_t quotient = uint32_t((uint64_t(magnitude) * 0xcccccccdu) >> 35);
        digits[count++] = char('0' + (magnitude - quotient * 10));
        magnitude = quotient;
    } while (magnitude != 0);
    while (count > 0)
        text.put(digits[--count]);
    return text;
}

void fail(tally &t, const tk::line &what)
{
    if (t.failures++ < printed_failures)
        sc::print(tk::line().add("FAIL: ").add(t.routine).add(" ").add(what.text));
}

bool same_bytes(const unsigned char *area, const unsigned char *expected, uint32_t count,
                uint32_t destination, uint32_t length, tk::line &why)
{
    for (uint32_t i = 0; i < count; i++) {
        if (area[i] == expected[i])
            continue;
        const int32_t offset = int32_t(i) - int32_t(destination);
        why.add(": byte ");
        add_decimal(why, offset);
        if (offset < 0 || uint32_t(offset) >= length)
            why.add(" (guard)");
        why.add(" is 0x").add_digits(area[i], 2).add(", expected 0x").add_digits(expected[i], 2);
        return false;
    }
    return true;
}

}  // namespace sc
