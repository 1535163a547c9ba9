#include "checks.h"
#include "cp15.h"

namespace tk {

namespace {

// The name of a CPSR mode field value, for the report.
const char *mode_name(uint32_t mode)
{
    if (mode == 0x10) return "usr";
    if (mode == 0x11) return "fiq";
    if (mode == 0x12) return "irq";
    if (mode == mode_svc) return "svc";
    if (mode == 0x16) return "mon";
    if (mode == 0x17) return "abt";
    if (mode == mode_hyp) return "hyp";
    if (mode == 0x1b) return "und";
    if (mode == 0x1f) return "sys";
    return "unknown";
}

// Prints a system control register with its M and C bits, which the kernel
// must find clear.
void check_mmu_and_dcache_off(const char *name, uint32_t value, report &r)
{
    print(line().add(name).add(" = ").add_hex(value).add(": M ").add_bit(value, sctlr_m)
              .add(", C ").add_bit(value, sctlr_c));
    line m, c;
    expect_equal(r, m.add(name).add(" M bit").text, (value >> sctlr_m) & 1, 0);
    expect_equal(r, c.add(name).add(" C bit").text, (value >> sctlr_c) & 1, 0);
}

}  // namespace

void check_processor_state(const entry_state &state, report &r)
{
    const volatile kernel_params &p = kernel_parameters;
    uint32_t checks = p.checks;
    uint32_t cpsr = state.cpsr;
    uint32_t mode = cpsr & 0x1f;

    print(line().add("cpsr = ").add_hex(cpsr).add(": mode ").add(mode_name(mode)).add(", I ")
              .add_bit(cpsr, cpsr_i).add(", F ").add_bit(cpsr, cpsr_f).add(", A ")
              .add_bit(cpsr, cpsr_a));
    if (checks & expects::mode)
        expect_equal(r, "mode", mode, p.mode);
    // The boot-loader road masks IRQ and FIQ itself, or enters HYP mode
    // through an exception that masks them.
    if ((checks & expects::road) && p.road == road_bootloader) {
        print(line().add("road = boot loader"));
        expect_equal(r, "I bit", (cpsr >> cpsr_i) & 1, 1);
        expect_equal(r, "F bit", (cpsr >> cpsr_f) & 1, 1);
    } else if ((checks & expects::road) && p.road == road_uefi) {
        print(line().add("road = UEFI"));
    }

    print(line().add("midr = ").add_hex(read_midr()));
    check_mmu_and_dcache_off("sctlr", read_sctlr(), r);
    if (mode == mode_hyp)
        check_mmu_and_dcache_off("hsctlr", read_hsctlr(), r);
}

}  // namespace tk
