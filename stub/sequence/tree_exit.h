// The tree-and-exit half of the boot sequence: the runtime memory map and its
// virtual addresses, the new device tree, the exit from boot services and the
// hand-off to the unpacking code.
#ifndef STUB_SEQUENCE_TREE_EXIT_H
#define STUB_SEQUENCE_TREE_EXIT_H

#include <stdint.h>

#include "efi.h"
#include "memory_map.h"

// Bytes of EfiLoaderData pages, below 4 GiB, that hold the new device tree.
constexpr uint32_t new_tree_size = 0x200000;

// What the device-tree step shares with the exit callback.
struct exit_callback_context {
	memory_map_record *map_record;	     // the published record, set by each callback run
	EFI_MEMORY_DESCRIPTOR *runtime_copy; // runtime descriptors for SetVirtualAddressMap; none with opt_novamap
	uint32_t runtime_copy_count;	     // descriptors in runtime_copy after the last run
	void *new_tree;			     // the tree whose "/chosen" placeholders are patched
	uint32_t runtime_copy_size;	     // bytes of runtime_copy: nothing is copied past them
};

// Runs between GetMemoryMap and ExitBootServices on the final map; may call
// no firmware service. 0 or an error status.
typedef EFI_STATUS (*exit_callback)(memory_map_record *record, void *context);

// Probes the memory map and allocates an EfiLoaderData pool buffer of the
// whole map's reported size for the runtime descriptors. On success the
// outputs receive the buffer, its size in bytes and the firmware's descriptor
// size and version. EFI_LOAD_ERROR when the probe does not report
// EFI_BUFFER_TOO_SMALL; AllocatePool's status when that fails.
EFI_STATUS allocate_runtime_map_buffer(EFI_MEMORY_DESCRIPTOR **runtime_copy,
				       uint32_t *runtime_copy_size,
				       uint32_t *descriptor_size, uint32_t *descriptor_version);

// Gives every runtime descriptor of the map (map_size bytes, descriptor_size
// apart) its virtual address, laid out in map order from 512 MiB, and copies
// it into runtime_copy, as far as runtime_copy_size bytes allow; *count
// receives the number copied. With opt_novamap each runtime descriptor only
// gets VirtualStart = PhysicalStart. Calls no firmware service.
void assign_runtime_virtual_addresses(EFI_MEMORY_DESCRIPTOR *map, uint32_t map_size,
				      uint32_t descriptor_size,
				      EFI_MEMORY_DESCRIPTOR *runtime_copy,
				      uint32_t runtime_copy_size, uint32_t *count);

// SetVirtualAddressMap with the count descriptors of runtime_copy. When it
// fails, every runtime descriptor of the published record gets the virtual
// address all ones. Prints nothing: boot services are gone.
void apply_virtual_address_map(EFI_MEMORY_DESCRIPTOR *runtime_copy, uint32_t count,
			       uint32_t descriptor_size, uint32_t descriptor_version,
			       memory_map_record *published);

// The firmware's device tree from its configuration table, with its header's
// total size through *size; none (and *size untouched) when there is no
// table or its header is not valid.
const void *device_tree_from_config_table(uint32_t *size);

// Builds the new tree in the new_tree_size bytes at new_tree: a copy of
// source (source_size bytes, 0 for unknown) or an empty tree, without memory
// reservations, with the "/chosen" properties and the memory-map placeholders
// of their final size, packed. False when it cannot be built; the caller logs
// that.
bool construct_new_tree(void *new_tree, const void *source, uint32_t source_size,
			const char *command_line, uint32_t system_table_address);

// Overwrites the memory-map placeholders of "/chosen" in place with the
// record's location and shape. False on the first libfdt failure.
bool write_final_memory_map(void *new_tree, const memory_map_record *record);

// The device-tree step: builds the new tree, leaves boot services, sets the
// virtual address map and hands over to the unpacking code. Returns only on
// failure, always EFI_LOAD_ERROR except when the runtime map buffer cannot be
// had (then that step's status), after releasing what it allocated.
EFI_STATUS build_tree_and_exit_firmware(EFI_HANDLE image_handle,
					EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
					uint32_t image_addr, const char *command_line);

// Fetches the final memory map into a published record, runs callback on it
// and calls ExitBootServices, refilling the record and running the callback
// once more when the map key was stale. 0 when boot services are gone;
// otherwise the failing call's status.
EFI_STATUS leave_boot_services(EFI_HANDLE image_handle, void *context,
			       exit_callback callback);

// The exit callback of the device-tree step (context: its
// exit_callback_context): assigns the runtime virtual addresses and patches
// the tree's placeholders. 0, or EFI_LOAD_ERROR for any device-tree error.
EFI_STATUS record_final_memory_map(memory_map_record *record, void *context);

#endif
