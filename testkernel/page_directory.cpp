#include "checks.h"

namespace tk {

namespace {

constexpr uint32_t section = 0x100000;
constexpr uint32_t window_size = 0x10000000;  // 256 MiB of cacheable RAM

struct directory_rule {
    uint32_t flags;   // cache flags of the processor's row
    uint64_t window;  // start of the RAM window

    bool in_window(uint32_t i) const
    {
        uint64_t base = uint64_t(i) * section;
        return base >= window && base < window + window_size;
    }
    uint32_t entry(uint32_t i) const
    {
        return i * section | 0xc02 | (in_window(i) ? flags : 0x10);
    }
    uint32_t code_entry(uint32_t i) const { return i * section | 0xc00 | flags | 0x4; }
};

// Prints the first entry that breaks the rule as a FAIL.
void fail_entry(uint32_t directory, uint32_t i, uint32_t seen, uint32_t expected, report &r)
{
    line what;
    what.add("page directory entry ").add_hex(i).add(" at ").add_hex(directory + 4 * i);
    expect_equal(r, what.text, seen, expected);
}

}  // namespace

// The flat map of 1 MiB sections that the image writes when it switches the
// caches on itself: 4096 entries at (kernel address − 16 KiB) rounded down
// to 16 KiB. Entry i maps section i: base | 0xc02 | cache flags inside the
// RAM window, which starts at the directory's address rounded down to
// 256 KiB and covers 256 MiB, and base | 0xc12 outside it. The two sections
// of the code that wrote it (the one its code begins in and the next) carry
// base | 0xc00 | cache flags | 0x4, which differs from the rule only outside
// the window: so at most two entries in a row may take that form, and one
// alone only beside the window.
void check_page_directory(const entry_state &state, report &r)
{
    if (!(kernel_parameters.checks & expects::page_directory))
        return;
    uint32_t directory = (state.start - 0x4000) & ~0x3fffu;
    directory_rule rule = {kernel_parameters.page_directory_flags, directory & ~0x3ffffu};
    const volatile uint32_t *entry = reinterpret_cast<const volatile uint32_t *>(directory);
    print(line().add("page directory at ").add_hex(directory).add(", RAM window from ")
              .add_hex(uint32_t(rule.window)).add(", cache flags ").add_hex(rule.flags));

    uint32_t code = 0, code_sections = 0;  // the code sections seen outside the window
    for (uint32_t i = 0; i < 4096; i++) {
        uint32_t seen = entry[i];
        if (seen == rule.entry(i))
            continue;
        if (seen != rule.code_entry(i) || code_sections == 2 ||
            (code_sections == 1 && i != code + 1)) {
            fail_entry(directory, i, seen, rule.entry(i), r);
            return;
        }
        if (code_sections++ == 0)
            code = i;
        print(line().add("page directory: code section ").add_hex(i * section)
                  .add(" cacheable outside the window"));
    }
    bool beside_window = (code > 0 && rule.in_window(code - 1)) ||
                         (code < 4095 && rule.in_window(code + 1));
    if (code_sections == 1 && !beside_window)
        fail_entry(directory, code, entry[code], rule.entry(code), r);
}

}  // namespace tk
