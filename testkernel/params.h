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
namespace expects {
constexpr uint32_t address = 1u << 0;         // run address = address
constexpr uint32_t r1 = 1u << 1;              // r1 = r1
constexpr uint32_t r2 = 1u << 2;              // r2 = r2
constexpr uint32_t r2_tree = 1u << 3;         // r2 points to a device tree
constexpr uint32_t mode = 1u << 4;            // CPSR mode field = mode
constexpr uint32_t road = 1u << 5;            // road's rules, see road
constexpr uint32_t page_directory = 1u << 6;  // see page_directory_flags
constexpr uint32_t hvbar = 1u << 7;           // hvbar_low <= HVBAR <= hvbar_high
constexpr uint32_t hyp_prepared = 1u << 8;    // HYP registers in their plain state
constexpr uint32_t bootargs = 1u << 9;        // "/chosen" "bootargs" = bootargs
constexpr uint32_t no_bootargs = 1u << 10;    // "/chosen" has no "bootargs"
constexpr uint32_t runtime_va = 1u << 11;     // runtime descriptors' VirtualStart, see runtime_va
// The firmware-input tables, from bit 16.
constexpr uint32_t event_log = 1u << 16;      // one event-log table, see event_log_format
constexpr uint32_t no_event_log = 1u << 17;   // no event-log table
constexpr uint32_t entropy_seed = 1u << 18;   // one entropy-seed table, see seed_count
constexpr uint32_t no_entropy_seed = 1u << 19;  // no entropy-seed table
constexpr uint32_t dump_event_log = 1u << 20;   // the log's bytes written to dump_name
constexpr uint32_t initrd = 1u << 21;         // an initrd_location table: initrd_size, initrd_checksum
constexpr uint32_t no_initrd = 1u << 22;      // no initrd_location table
constexpr uint32_t root_property = 1u << 23;  // the tree's root has the property root_property
}  // namespace expects

// Values of kernel_params::road.
constexpr uint32_t road_bootloader = 1;
constexpr uint32_t road_uefi = 2;

// Values of kernel_params::runtime_va: what VirtualStart of every runtime
// descriptor of the memory map holds.
constexpr uint32_t runtime_va_virtual = 1;   // the image's layout from 512 MiB
constexpr uint32_t runtime_va_identity = 2;  // PhysicalStart (no virtual map)
constexpr uint32_t runtime_va_failed = 3;    // all ones (SetVirtualAddressMap failed)

// The longest "bootargs" text expected, its NUL not counted: the image's
// command line has at most 1023 bytes.
constexpr uint32_t bootargs_capacity = 1023;

// Values of kernel_params::display: what the display-information table
// must be.
constexpr uint32_t display_unchecked = 0;
constexpr uint32_t display_absent = 1;   // no such configuration table
constexpr uint32_t display_present = 2;  // one, with the display_ fields

// Values of kernel_params::pci_bridge.
constexpr uint32_t pci_bridge_unchecked = 0;
constexpr uint32_t pci_bridge_checked = 1;  // pci_bridge_location's Command = pci_bridge_command

// The longest root property name expected, its NUL not counted.
constexpr uint32_t root_property_capacity = 63;

// The longest expected end of a seed, and of a host file's name.
constexpr uint32_t seed_tail_capacity = 64;
constexpr uint32_t dump_name_capacity = 60;

struct kernel_params {
    uint32_t magic;
    uint32_t size;   // bytes of the whole instance, checksum words included
    uint32_t checks;
    uint32_t address;
    uint32_t r1;
    uint32_t r2;
    uint32_t mode;
    uint32_t road;
    uint32_t page_directory_flags;  // cache flags of a RAM-window section entry
    uint32_t hvbar_low;
    uint32_t hvbar_high;
    uint32_t runtime_va;
    uint32_t bootargs_length;  // bytes of bootargs, its NUL not counted
    char bootargs[bootargs_capacity + 1];
    // The display-information table (devices.cpp).
    uint32_t display;  // display_unchecked, display_absent, display_present
    uint32_t display_width;
    uint32_t display_height;
    uint32_t display_bits_per_pixel;
    uint32_t display_line_bytes;
    uint32_t display_channels;  // red, green, blue, reserved bits, one byte each from the low
    uint32_t display_shifts;    // their positions, in the same order
    // A PCI bridge's Command register, read through the configuration space
    // of the tree's PCI host node (devices.cpp).
    uint32_t pci_bridge;           // pci_bridge_unchecked or pci_bridge_checked
    uint32_t pci_bridge_location;  // bus << 8 | device << 3 | function
    uint32_t pci_bridge_command;
    uint32_t initrd_size;      // bytes of the initial RAM disk
    uint32_t initrd_checksum;  // FNV-1a of its bytes (initrd.h)
    char root_property[root_property_capacity + 1];  // NUL-terminated
    uint32_t event_log_format;   // 1 or 2
    uint32_t final_events_size;  // bytes of final events the copy records
    uint32_t seed_count;
    uint32_t seed_tail_length;   // bytes of seed_tail, the last bytes of the seed
    uint8_t seed_tail[seed_tail_capacity];
    uint32_t dump_name_length;
    char dump_name[dump_name_capacity];
};

// Patched after the build: every read must go to memory. Hidden, so that
// the code reaches it relative to the program counter, not through a
// global offset table.
extern "C" __attribute__((visibility("hidden"))) const volatile kernel_params kernel_parameters;

}  // namespace tk
