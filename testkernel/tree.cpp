#include "bytes.h"
#include "params.h"
#include "uefi.h"

namespace tk {

namespace {

// A number property of "/chosen": length bytes (4, or 8 for a 64-bit
// address whose high word must be 0 and which may not be 0), big-endian,
// no longer the all-ones placeholder. Prints it; returns its value, or 0
// when it fails a rule.
uint32_t chosen_number(const fdt &tree, uint32_t chosen, const char *name, uint32_t length,
                       report &r)
{
    uint32_t value, seen_length;
    if (!fdt_property(tree, chosen, name, value, seen_length)) {
        fail(r, line().add("/chosen ").add(name).text, "missing", "present");
        return 0;
    }
    if (!expect_equal(r, line().add("/chosen ").add(name).add(" length").text, seen_length,
                      length))
        return 0;
    uint32_t high = length == 8 ? read_be32(value) : 0;
    uint32_t low = read_be32(value + length - 4);
    print(line().add("/chosen ").add(name).add(" = ").add_hex(high).add(" ").add_hex(low));
    if (high == 0xffffffff || low == 0xffffffff) {
        fail(r, line().add("/chosen ").add(name).text, "all ones", "the value, not the placeholder");
        return 0;
    }
    if (!expect_equal(r, line().add("/chosen ").add(name).add(" high word").text, high, 0))
        return 0;
    if (length == 8 && low == 0)
        fail(r, line().add("/chosen ").add(name).text, "0", "an address");
    return low;
}

// "bootargs" present exactly when a command line is expected, and then
// that text with its NUL.
void check_bootargs(const fdt &tree, uint32_t chosen, report &r)
{
    const volatile kernel_params &p = kernel_parameters;
    uint32_t value, length;
    bool present = fdt_property(tree, chosen, "bootargs", value, length);
    line fact;
    fact.add("/chosen bootargs: ");
    if (!present) {
        print(fact.add("none"));
    } else {
        fact.add_hex(length).add(" bytes \"");
        for (uint32_t i = 0; i + 1 < length; i++)
            fact.put(char(read_byte(value + i)));
        print(fact.add("\""));
    }
    if (p.checks & expects::no_bootargs) {
        if (present)
            fail(r, "/chosen bootargs", "present", "none");
    } else if (p.checks & expects::bootargs) {
        if (!present) {
            fail(r, "/chosen bootargs", "none", "present");
            return;
        }
        uint32_t expected = p.bootargs_length;
        if (!expect_equal(r, "/chosen bootargs length", length, expected + 1))
            return;
        for (uint32_t i = 0; i <= expected; i++) {
            uint8_t want = i < expected ? uint8_t(p.bootargs[i]) : 0;
            if (!expect_equal(r, line().add("/chosen bootargs byte ").add_hex(i).text,
                              read_byte(value + i), want))
                return;
        }
    }
}

}  // namespace

bool check_uefi_tree(const entry_state &state, uefi_handoff &handoff, report &r)
{
    if (read_be32(state.r2) != fdt_magic) {
        print(line().add("UEFI checks left out: no device tree at r2"));
        return false;
    }
    fdt &tree = handoff.tree;
    const char *broken = fdt_open(state.r2, tree);
    if (broken) {
        fail(r, "device tree header", broken, "a valid version 17 header");
        return false;
    }
    uint32_t reservations = fdt_reservation_count(tree);
    print(line().add("device tree: total size ").add_hex(tree.total_size).add(", ")
              .add_hex(reservations).add(" memory reservations"));
    expect_equal(r, "device tree memory reservations", reservations, 0);

    uint32_t chosen = fdt_chosen(tree);
    if (chosen == 0) {
        fail(r, "/chosen", "missing", "present");
        return false;
    }
    handoff.system_table = chosen_number(tree, chosen, "orvik,uefi-system-table", 8, r);
    memory_map &map = handoff.map;
    map.start = chosen_number(tree, chosen, "orvik,uefi-mmap-start", 8, r);
    map.size = chosen_number(tree, chosen, "orvik,uefi-mmap-size", 4, r);
    map.descriptor_size = chosen_number(tree, chosen, "orvik,uefi-mmap-desc-size", 4, r);
    map.descriptor_version = chosen_number(tree, chosen, "orvik,uefi-mmap-desc-ver", 4, r);
    check_bootargs(tree, chosen, r);
    return true;
}

}  // namespace tk
