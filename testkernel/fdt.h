/*
 * A small reader of flattened device trees: the header, the node "/chosen"
 * and its properties. Every read stays inside the blocks the header names.
 */
#pragma once

#include <stdint.h>

namespace tk {

constexpr uint32_t fdt_magic = 0xd00dfeed;

// The blocks of a tree, as absolute addresses and byte counts.
struct fdt {
    uint32_t base;
    uint32_t total_size;
    uint32_t reservations;  // the memory-reservation block
    uint32_t structure;
    uint32_t structure_size;
    uint32_t strings;
    uint32_t strings_size;
};

// Reads the header at address into tree. Returns 0 when it describes a
// tree of version 17 whose blocks lie inside its total size and are
// aligned, else the rule it breaks, for a report.
const char *fdt_open(uint32_t address, fdt &tree);

// The number of entries of the memory-reservation block before its
// terminating all-zero entry.
uint32_t fdt_reservation_count(const fdt &tree);

// The offset in the structure block of the first token inside the node
// "/chosen", or 0 when the tree has no such node.
uint32_t fdt_chosen(const fdt &tree);

// The offset of the first token inside the root node, or none (all ones)
// when the tree has no root node.
uint32_t fdt_root(const fdt &tree);

// The offset of the first token inside the first node whose "compatible"
// list holds the string compatible, or none (all ones).
uint32_t fdt_compatible_node(const fdt &tree, const char *compatible);

// Looks for the property name among the properties of the node whose
// first inner token is at node (not those of its subnodes). When found,
// sets value to the address of its value and length to its byte count.
bool fdt_property(const fdt &tree, uint32_t node, const char *name, uint32_t &value,
                  uint32_t &length);

}  // namespace tk
