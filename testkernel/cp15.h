/*
 * Processor registers the checks read. CPSR, MIDR and SCTLR exist on every
 * processor the kernel may run on (from ARMv4, all with CP15); the HYP
 * registers and MPIDR exist only with the virtualization extensions and may
 * be read only in HYP mode.
 */
#pragma once

#include <stdint.h>

namespace tk {

#define TK_READ_CP15(name, opc1, crn, crm, opc2)                                 \
    inline uint32_t read_##name()                                              \
    {                                                                          \
        uint32_t value;                                                        \
        asm volatile("mrc p15, " #opc1 ", %0, " #crn ", " #crm ", " #opc2 : "=r"(value)); \
        return value;                                                          \
    }

TK_READ_CP15(midr, 0, c0, c0, 0)
TK_READ_CP15(sctlr, 0, c1, c0, 0)
TK_READ_CP15(mpidr, 0, c0, c0, 5)
TK_READ_CP15(vpidr, 4, c0, c0, 0)
TK_READ_CP15(vmpidr, 4, c0, c0, 5)
TK_READ_CP15(hsctlr, 4, c1, c0, 0)
TK_READ_CP15(hcr, 4, c1, c1, 0)
TK_READ_CP15(hdcr, 4, c1, c1, 1)
TK_READ_CP15(hcptr, 4, c1, c1, 2)
TK_READ_CP15(hstr, 4, c1, c1, 3)
TK_READ_CP15(hvbar, 4, c12, c0, 0)

#undef TK_READ_CP15

// CPSR mode field values.
constexpr uint32_t mode_svc = 0x13;
constexpr uint32_t mode_hyp = 0x1a;

// CPSR and SCTLR/HSCTLR bits checked.
constexpr uint32_t cpsr_f = 6;
constexpr uint32_t cpsr_i = 7;
constexpr uint32_t cpsr_a = 8;
constexpr uint32_t sctlr_m = 0;
constexpr uint32_t sctlr_c = 2;

}  // namespace tk
