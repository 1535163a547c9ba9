#include "bytes.h"
#include "checks.h"
#include "fdt.h"

namespace tk {

namespace {

// r2 must point to a flattened device tree: its header's magic is read.
void check_tree(uint32_t r2, report &r)
{
    uint32_t magic = read_be32(r2);
    print(line().add("device tree at r2: magic ").add_hex(magic).add(", total size ")
              .add_hex(read_be32(r2 + 4)));
    expect_equal(r, "device tree magic at r2", magic, fdt_magic);
}

}  // namespace

void check_registers(const entry_state &state, report &r)
{
    const volatile kernel_params &p = kernel_parameters;
    uint32_t checks = p.checks;
    bool uefi = (checks & expects::road) && p.road == road_uefi;

    print(line().add("entered at ").add_hex(state.start));
    if (checks & expects::address)
        expect_equal(r, "run address", state.start, p.address);

    print(line().add("r0 = ").add_hex(state.r0));
    expect_equal(r, "r0", state.r0, 0);

    print(line().add("r1 = ").add_hex(state.r1));
    if (checks & expects::r1)
        expect_equal(r, "r1", state.r1, p.r1);
    if (uefi)
        expect_equal(r, "r1 on the UEFI road", state.r1, 0xffffffff);

    print(line().add("r2 = ").add_hex(state.r2));
    if (checks & expects::r2)
        expect_equal(r, "r2", state.r2, p.r2);
    if ((checks & expects::r2_tree) || uefi)
        check_tree(state.r2, r);
}

}  // namespace tk
