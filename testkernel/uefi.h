/*
 * What the UEFI road hands over besides the registers: the device tree's
 * "/chosen" values, the firmware's system table and the configuration
 * tables the image published, and the memory map. The checks fill one
 * handoff record in turn; a field left 0 was not found, and the checks
 * that need it are left out.
 */
#pragma once

#include <stdint.h>

#include "entry_state.h"
#include "fdt.h"
#include "report.h"

namespace tk {

// The memory map as "/chosen" describes it.
struct memory_map {
    uint32_t start = 0;            // first descriptor
    uint32_t size = 0;             // bytes of descriptors
    uint32_t descriptor_size = 0;  // bytes from one descriptor to the next
    uint32_t descriptor_version = 0;

    // Whether the map can be walked: a start, descriptors at least as large
    // as their layout, and a plausible size.
    bool walkable() const { return start != 0 && descriptor_size >= 40 && size <= 0x1000000; }
};

struct uefi_handoff {
    fdt tree;
    memory_map map;
    uint32_t system_table = 0;
    uint32_t config_tables = 0;  // physical address of the system table's entries
    uint32_t config_table_count = 0;
    uint32_t memory_map_record = 0;
    uint32_t cpu_state_record = 0;
    uint32_t reservation_list = 0;
};

// EFI_MEMORY_DESCRIPTOR's fields.
struct memory_descriptor {
    uint32_t type;
    uint64_t physical_start;
    uint64_t virtual_start;
    uint64_t pages;
    uint64_t attribute;

    bool runtime() const { return attribute >> 63; }
    uint64_t physical_end() const { return physical_start + (pages << 12); }
};

memory_descriptor read_descriptor(uint32_t address);

// The physical address of address, which may be a virtual address that the
// runtime map assigned (the firmware converts its own pointers, such as
// the system table's ConfigurationTable, when the virtual map is set).
// Returns address itself when no runtime region's virtual range holds it.
uint32_t physical_address(const memory_map &map, uint32_t address);

// The tree at r2: a valid header, no memory reservations, and the values
// of "/chosen", which go into handoff. Returns whether the tree and its
// "/chosen" node could be read; when r2 holds no tree magic (which
// check_registers reports) it says so and returns false.
bool check_uefi_tree(const entry_state &state, uefi_handoff &handoff, report &r);

// The system table's signature and its configuration tables: each of the
// image's three tables once, the processor-state record and the
// reservation list by content. Sets the tables' addresses in handoff.
void check_config_tables(const entry_state &state, uefi_handoff &handoff, report &r);

// The memory-map record against "/chosen", its shape, and the runtime
// descriptors' virtual addresses when expected.
void check_memory_map(uefi_handoff &handoff, report &r);

// Every page of [start, start + size) in a descriptor of a type the kernel
// may not take: prints the types met, and a FAIL for a page outside the
// map or in free or boot-services memory.
void check_stretch(const memory_map &map, const char *name, uint32_t start, uint32_t size,
                   report &r);

// Everything the kernel relies on lies in memory the map shows allocated:
// no page of it in free or boot-services memory.
void check_allocated(const entry_state &state, const uefi_handoff &handoff, report &r);

// The same rule for one stretch of size bytes at start, named in the report.
void check_allocated_stretch(const memory_map &map, const char *name, uint32_t start,
                             uint32_t size, report &r);

}  // namespace tk
