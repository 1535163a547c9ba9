// The device tree the kernel receives on the UEFI road: the firmware's tree
// as a source, the new tree built from it (or from nothing) with its "/chosen"
// node, and the memory-map values written into that node at the exit.
#include "tree_exit.h"

#include <libfdt.h>
#include <string.h>

#include "console.h"
#include "config_table.h"

namespace {

// A 64-bit device-tree number of a 32-bit address: high word 0.
struct fdt_address {
	fdt32_t high;
	fdt32_t low;
};

fdt_address fdt_address_of(uint32_t address)
{
	return {cpu_to_fdt32(0), cpu_to_fdt32(address)};
}

// The four memory-map properties of "/chosen", one after another: the map's
// address (8 bytes), then its size, the descriptor size and the descriptor
// version (4 bytes each).
constexpr char memory_map_names[] =
	"orvik,uefi-mmap-start\0orvik,uefi-mmap-size\0orvik,uefi-mmap-desc-size\0orvik,uefi-mmap-desc-ver";
constexpr uint32_t memory_map_properties = 4;

// The size of the memory-map property at index.
int memory_map_value_size(uint32_t index) { return index == 0 ? 8 : 4; }

// Copies source into the buffer, or makes an empty tree there with two-cell
// addresses and sizes when there is no source. Returns false when the tree
// cannot be made; the two faults of the source's header are logged here.
bool open_source_tree(void *new_tree, const void *source, uint32_t source_size)
{
	if (source == nullptr) {
		if (fdt_create_empty_tree(new_tree, new_tree_size) != 0)
			return false;
		// The root of an empty tree always exists and the buffer has
		// room for two small properties: nothing here can fail.
		int root = fdt_path_offset(new_tree, "/");
		fdt32_t two = cpu_to_fdt32(2);
		fdt_setprop(new_tree, root, "#address-cells", &two, sizeof(two));
		fdt_setprop(new_tree, root, "#size-cells", &two, sizeof(two));
		return true;
	}
	if (fdt_check_header(source) != 0) {
		log_message(LOG_ERROR "ERROR: Device Tree header not valid!\n");
		return false;
	}
	// A size of 0 means the loader could not say; a longer source is fine.
	if (source_size != 0 && source_size < fdt_totalsize(source)) {
		log_message(LOG_ERROR "ERROR: Truncated device tree! foo!\n");
		return false;
	}
	return fdt_open_into(source, new_tree, new_tree_size) == 0;
}

// Deletes every memory-reservation entry, the last first.
void remove_memory_reservations(void *new_tree)
{
	for (int entry = fdt_num_mem_rsv(new_tree) - 1; entry >= 0; entry--)
		fdt_del_mem_rsv(new_tree, entry);
}

// Writes the "/chosen" properties: the command line when there is one, the
// system table's address and the four memory-map placeholders, each of the
// size its final value has. Returns false on the first failure.
bool write_chosen_properties(void *new_tree, const char *command_line,
			     uint32_t system_table_address)
{
	int chosen = fdt_subnode_offset(new_tree, 0, "chosen");
	if (chosen < 0)
		chosen = fdt_add_subnode(new_tree, 0, "chosen");
	if (chosen < 0)
		return false;
	if (command_line[0] != '\0' &&
	    fdt_setprop(new_tree, chosen, "bootargs", command_line,
			strlen(command_line) + 1) != 0)
		return false;

	fdt_address system_table = fdt_address_of(system_table_address);
	if (fdt_setprop(new_tree, chosen, "orvik,uefi-system-table", &system_table, sizeof(system_table)) != 0)
		return false;
	// The memory-map values are unknown until the exit: all ones.
	uint8_t unknown[8];
	memset(unknown, 0xff, sizeof(unknown));
	const char *name = memory_map_names;
	for (uint32_t i = 0; i < memory_map_properties; i++, name += strlen(name) + 1)
		if (fdt_setprop(new_tree, chosen, name, unknown, memory_map_value_size(i)) != 0)
			return false;
	return true;
}

} // namespace

const void *device_tree_from_config_table(uint32_t *size)
{
	const void *tree = find_config_table(EFI_DTB_TABLE_GUID);
	if (tree == nullptr)
		return nullptr;
	if (fdt_check_header(tree) != 0) {
		log_message(LOG_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
		return nullptr;
	}
	*size = fdt_totalsize(tree);
	return tree;
}

bool construct_new_tree(void *new_tree, const void *source, uint32_t source_size,
			const char *command_line, uint32_t system_table_address)
{
	if (!open_source_tree(new_tree, source, source_size))
		return false;
	remove_memory_reservations(new_tree);
	if (!write_chosen_properties(new_tree, command_line, system_table_address))
		return false;
	// Packing only gives back unused room at the end; it cannot fail on a
	// tree that libfdt has just written.
	fdt_pack(new_tree);
	return true;
}

bool write_final_memory_map(void *new_tree, const memory_map_record *record)
{
	int chosen = fdt_path_offset(new_tree, "/chosen");
	if (chosen < 0)
		return false;
	// The address as two cells, high first, then the three words.
	const fdt32_t values[5] = {
		cpu_to_fdt32(0), cpu_to_fdt32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->descriptors))),
		cpu_to_fdt32(record->memory_map_size), cpu_to_fdt32(record->descriptor_size),
		cpu_to_fdt32(record->descriptor_version)};
	const char *name = memory_map_names;
	for (uint32_t i = 0; i < memory_map_properties; i++, name += strlen(name) + 1)
		if (fdt_setprop_inplace(new_tree, chosen, name, i == 0 ? values : values + i + 1,
					memory_map_value_size(i)) != 0)
			return false;
	return true;
}
