/*
 * RAM start from the device tree: the memory nodes (their
 * "orvik,usable-memory", else "reg"), limited to "/chosen"'s
 * "orvik,usable-memory-range" when there is one. Values are big-endian
 * cells.
 */
#include "ram_start.h"

#include <libfdt.h>

namespace {

constexpr uint32_t no_candidate = 0xffffffff;
constexpr uint32_t ram_start_alignment = 0x200000;
// The highest base that can still be rounded up to 2 MiB within 32 bits.
constexpr uint32_t highest_aligned_base = 0u - ram_start_alignment;

// The cell at index, converted from big-endian.
uint32_t cell(const fdt32_t *cells, uint32_t index)
{
	return fdt32_ld(cells + index);
}

// For count greater than 1, the first two cells as one value, high first;
// otherwise the first cell alone.
uint64_t dt_read_cells(const fdt32_t *cells, uint32_t count)
{
	if (count > 1)
		return (static_cast<uint64_t>(cell(cells, 0)) << 32) | cell(cells, 1);
	return cell(cells, 0);
}

// A property's value as cells, with its length in bytes; null when absent.
const fdt32_t *property_cells(const void *tree, int node, const char *name, int *length)
{
	return static_cast<const fdt32_t *>(fdt_getprop(tree, node, name, length));
}

// The root's cell count property name: its first cell, or 1 when the root or
// the property is missing or the property is shorter than a cell.
uint32_t dt_root_cells(const void *tree, const char *name)
{
	const int root = fdt_path_offset(tree, "/");
	if (root < 0)
		return 1;
	int length;
	const fdt32_t *value = property_cells(tree, root, name, &length);
	if (value == nullptr || length < 4)
		return 1;
	return cell(value, 0);
}

// The tree magic d0 0d fe ed in the first four bytes.
bool has_tree_magic(const void *tree)
{
	const auto *bytes = static_cast<const uint8_t *>(tree);
	return bytes[0] == 0xd0 && bytes[1] == 0x0d && bytes[2] == 0xfe && bytes[3] == 0xed;
}

// Whether the tree lies at a multiple of 8, as the tree format requires
// (libfdt refuses any other address, but only after it has read the header
// through a pointer to it), and its structure block's offset (the header
// word at byte 8, read byte by byte) is a multiple of 4. libfdt reads the
// block's tags through word pointers: with the MMU off an unaligned word load
// takes an alignment fault on ARMv7 and gives a rotated word on older
// processors.
bool is_aligned_tree(const void *tree)
{
	const auto *bytes = static_cast<const uint8_t *>(tree);
	return (reinterpret_cast<uintptr_t>(tree) & 7) == 0 && (bytes[11] & 3) == 0;
}

// Whether the node's "device_type" is the string "memory". The comparison
// stays inside the property: its value must hold "memory" and its NUL.
bool is_memory_node(const void *tree, int node)
{
	static constexpr char memory[] = "memory";
	int length;
	const auto *value = static_cast<const char *>(fdt_getprop(tree, node, "device_type", &length));
	if (value == nullptr || length < static_cast<int>(sizeof(memory)))
		return false;
	for (uint32_t i = 0; i < sizeof(memory); i++) {
		if (value[i] != memory[i])
			return false;
	}
	return true;
}

} // namespace

// Cell counts of 0 are refused like counts above 2: the estimate stands. With
// no address cell an entry has no base and with no size cell no size, so such
// a tree describes no usable memory; and an entry of no cells at all would
// never advance the walk.
//
// A lowest base above 0xffe00000 has no 2 MiB boundary above it within 32
// bits (rounding would wrap to 0, where there may be no RAM); the estimate
// stands then as well.
//
// A tree at an address that is not a multiple of 8, or with a structure
// block at an offset that is not a multiple of 4, breaks the format and
// could not be walked without a fault: the estimate stands.
extern "C" uint32_t dt_fixup_ram_start(uint32_t estimate, const void *tree)
{
	if (tree == nullptr || !has_tree_magic(tree) || !is_aligned_tree(tree))
		return estimate;
	const uint32_t na = dt_root_cells(tree, "#address-cells");
	const uint32_t ns = dt_root_cells(tree, "#size-cells");
	if (na == 0 || na > 2 || ns == 0 || ns > 2)
		return estimate;
	const uint32_t entry_cells = na + ns;

	bool limited = false;
	uint32_t usable_base = 0;
	uint64_t usable_end = 0;
	const int chosen = fdt_path_offset(tree, "/chosen");
	if (chosen >= 0) {
		int length;
		const fdt32_t *range = property_cells(tree, chosen, "orvik,usable-memory-range", &length);
		if (range != nullptr && length >= static_cast<int>(4 * entry_cells)) {
			const uint64_t size = dt_read_cells(range + na, ns);
			if (size == 0)
				return estimate;
			if (na == 2 && cell(range, 0) != 0)
				return estimate;
			usable_base = cell(range, na - 1);
			usable_end = usable_base + size;
			limited = true;
		}
	}

	int node = fdt_next_node(tree, -1, nullptr);
	if (node < 0)
		return estimate;
	uint32_t lowest = no_candidate;
	for (; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
		if (!is_memory_node(tree, node))
			continue;
		int length;
		const fdt32_t *entry = property_cells(tree, node, "orvik,usable-memory", &length);
		if (entry == nullptr)
			entry = property_cells(tree, node, "reg", &length);
		if (entry == nullptr)
			continue;
		for (uint32_t left = static_cast<uint32_t>(length) / 4; left >= entry_cells;
		     left -= entry_cells, entry += entry_cells) {
			const uint64_t size = dt_read_cells(entry + na, ns);
			if (size == 0 || (na == 2 && cell(entry, 0) != 0))
				continue;
			const uint32_t base = cell(entry, na - 1);
			const uint64_t end = base + size;
			if (limited) {
				const uint32_t start = base > usable_base ? base : usable_base;
				const uint64_t stop = end < usable_end ? end : usable_end;
				if (start < stop && start < lowest)
					lowest = start;
			} else {
				if (base <= estimate && estimate < end)
					return estimate;
				if (base < lowest)
					lowest = base;
			}
		}
	}
	if (lowest == no_candidate || lowest > highest_aligned_base)
		return estimate;
	return (lowest + ram_start_alignment - 1) & ~(ram_start_alignment - 1);
}
