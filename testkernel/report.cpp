#include "report.h"

#include "semihosting.h"

namespace tk {

line &line::put(char c)
{
    if (length + 1 < sizeof(text)) {
        text[length++] = c;
        text[length] = 0;
    }
    return *this;
}

line &line::add(const char *words)
{
    while (*words)
        put(*words++);
    return *this;
}

line &line::add_digits(uint32_t value, uint32_t digits)
{
    for (uint32_t shift = 4 * digits; shift > 0; shift -= 4)
        put("0123456789abcdef"[(value >> (shift - 4)) & 0xf]);
    return *this;
}

line &line::add_hex(uint32_t value)
{
    return add("0x").add_digits(value, 8);
}

line &line::add_hex64(uint64_t value)
{
    return add("0x").add_digits(uint32_t(value >> 32), 8).add_digits(uint32_t(value), 8);
}

line &line::add_bit(uint32_t value, uint32_t bit)
{
    return add((value >> bit) & 1 ? "1" : "0");
}

void print(const line &fact)
{
    semihost_write("testkernel: ");
    semihost_write(fact.text);
    semihost_write("\n");
}

bool expect_equal(report &r, const char *what, uint32_t seen, uint32_t expected)
{
    if (seen == expected)
        return true;
    r.failures++;
    print(line().add("FAIL: ").add(what).add(", ").add_hex(seen).add(" (expected ")
              .add_hex(expected).add(")"));
    return false;
}

bool expect_equal64(report &r, const char *what, uint64_t seen, uint64_t expected)
{
    if (seen == expected)
        return true;
    r.failures++;
    print(line().add("FAIL: ").add(what).add(", ").add_hex64(seen).add(" (expected ")
              .add_hex64(expected).add(")"));
    return false;
}

void fail(report &r, const char *what, const char *seen, const char *expected)
{
    r.failures++;
    print(line().add("FAIL: ").add(what).add(", ").add(seen).add(" (expected ").add(expected)
              .add(")"));
}

bool print_verdict(const report &r)
{
    bool passed = r.failures == 0;
    print(line().add(passed ? "PASS" : "FAIL"));
    return passed;
}

}  // namespace tk
