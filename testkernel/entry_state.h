/*
 * What the entry code hands to kernel_main: the registers as the kernel was
 * entered and the checksum it took of its own bytes before anything was
 * written to memory. entry.S stores the words in this order (r4 to r11).
 */
#pragma once

#include <stdint.h>

namespace tk {

struct entry_state {
    uint32_t r0;
    uint32_t r1;
    uint32_t r2;
    uint32_t cpsr;
    uint32_t start;          // address of the first instruction
    uint32_t checked_bytes;  // 0 when the size word was not plausible
    uint32_t sum;            // checksum over [start, start + checked_bytes)
    uint32_t weighted_sum;
};

}  // namespace tk
