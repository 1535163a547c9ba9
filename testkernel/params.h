/*
 * The parameter block: what one kernel instance expects to find at entry.
 * The build leaves it empty but for its magic; mkkernel.py finds it by that
 * magic and writes the instance size and the expectations into it. Every
 * field is a little-endian 32-bit word, in this order, and mkkernel.py packs
 * the same order: change both together.
 */
#pragma once

#include <stdint.h>

namespace tk {

constexpr uint32_t params_magic = 0x42504b54;  // "TKPB"

// Bits of kernel_params::checks: which expectations were given.
constexpr uint32_t check_address = 1u << 0;        // run address = address
constexpr uint32_t check_r1 = 1u << 1;             // r1 = r1
constexpr uint32_t check_r2 = 1u << 2;             // r2 = r2
constexpr uint32_t check_r2_tree = 1u << 3;        // r2 points to a device tree
constexpr uint32_t check_mode = 1u << 4;           // CPSR mode field = mode
constexpr uint32_t check_road = 1u << 5;           // road's rules, see road

// Values of kernel_params::road.
constexpr uint32_t road_bootloader = 1;
constexpr uint32_t road_uefi = 2;

struct kernel_params {
    uint32_t magic;
    uint32_t size;   // bytes of the whole instance, checksum words included
    uint32_t checks;
    uint32_t address;
    uint32_t r1;
    uint32_t r2;
    uint32_t mode;
    uint32_t road;
};

// Patched after the build: every read must go to memory. Hidden, so that
// the code reaches it relative to the program counter, not through a
// global offset table.
extern "C" __attribute__((visibility("hidden"))) const volatile kernel_params kernel_parameters;

}  // namespace tk
