#include "checks.h"
#include "cp15.h"

namespace tk {

namespace {

// HCPTR bits that trap something here: TCP10 and TCP11 (the floating-point
// and SIMD coprocessors), TASE, TTA and TCPAC. The bits of coprocessors a
// processor lacks may read as one, whatever was written.
constexpr uint32_t hcptr_traps = 1u << 10 | 1u << 11 | 1u << 15 | 1u << 20 | 1u << 31;
// HDCR bits 4:0 (counters left to lower modes) are kept by the preparation.
constexpr uint32_t hdcr_kept = 0x1f;

// HVBAR must lie in [hvbar_low, hvbar_high] of the parameter block.
void check_hvbar(uint32_t hvbar, report &r)
{
    const volatile kernel_params &p = kernel_parameters;
    uint32_t low = p.hvbar_low, high = p.hvbar_high;
    if (hvbar >= low && hvbar <= high)
        return;
    r.failures++;
    print(line().add("FAIL: hvbar, ").add_hex(hvbar).add(" (expected ").add_hex(low).add(" to ")
              .add_hex(high).add(")"));
}

// The plain state in which the image's HYP preparation leaves HYP mode.
void check_hyp_prepared(uint32_t midr, uint32_t mpidr, report &r)
{
    uint32_t hcr = read_hcr(), hstr = read_hstr(), hcptr = read_hcptr(), hdcr = read_hdcr();
    uint32_t vpidr = read_vpidr(), vmpidr = read_vmpidr();
    print(line().add("hcr = ").add_hex(hcr).add(", hstr = ").add_hex(hstr).add(", hcptr = ")
              .add_hex(hcptr).add(", hdcr = ").add_hex(hdcr));
    print(line().add("vpidr = ").add_hex(vpidr).add(", vmpidr = ").add_hex(vmpidr)
              .add(", mpidr = ").add_hex(mpidr));
    expect_equal(r, "hcr", hcr, 0);
    expect_equal(r, "hstr", hstr, 0);
    expect_equal(r, "hcptr trap bits", hcptr & hcptr_traps, 0);
    expect_equal(r, "hdcr above bit 4", hdcr & ~hdcr_kept, 0);
    expect_equal(r, "vpidr", vpidr, midr);
    expect_equal(r, "vmpidr", vmpidr, mpidr);
}

}  // namespace

void check_hyp_state(const entry_state &state, report &r)
{
    uint32_t checks = kernel_parameters.checks & (expects::hvbar | expects::hyp_prepared);
    if ((state.cpsr & 0x1f) != mode_hyp) {
        if (checks)
            expect_equal(r, "mode for the HYP checks", state.cpsr & 0x1f, mode_hyp);
        return;
    }
    uint32_t hvbar = read_hvbar();
    print(line().add("hvbar = ").add_hex(hvbar));
    if (checks & expects::hvbar)
        check_hvbar(hvbar, r);
    if (checks & expects::hyp_prepared)
        check_hyp_prepared(read_midr(), read_mpidr(), r);
}

}  // namespace tk
