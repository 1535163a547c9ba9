// Devices of the simulated firmware: graphics adapters with their modes, PCI
// functions with their configuration space, and the memory-attribute
// protocol. Each is an object of the test that puts a handle (or a protocol)
// into the firmware's handle database when it is made; it must outlive every
// call the system makes to it. The protocol members are services of the
// firmware's journal, counted and failed like the boot services (a failure
// injected for one is answered before the object sees the call); each
// object also keeps its own log and failure settings.
#ifndef ORVIK_SIMFW_SIMFW_DEVICES_H
#define ORVIK_SIMFW_SIMFW_DEVICES_H

#include <cstdint>
#include <map>
#include <vector>

#include "simfw.h"

namespace simfw {

// One mode of an adapter, as QueryMode describes it.
struct graphics_mode {
	uint32_t width;
	uint32_t height;
	uint32_t format; // an EFI_GRAPHICS_PIXEL_FORMAT, or any larger value
	EFI_PIXEL_BITMASK masks = {};
	uint32_t pixels_per_line = 0; // 0: the width
	bool query_fails = false;     // QueryMode answers EFI_DEVICE_ERROR
};

// A handle with EFI_GRAPHICS_OUTPUT_PROTOCOL and, when tagged, the
// console-out device tag. QueryMode hands out each mode's information in a
// new pool that the caller must free; SetMode changes the current mode, its
// information and the frame buffer's size.
class graphics_adapter {
public:
	graphics_adapter(firmware &fw, std::vector<graphics_mode> modes, uint32_t current, bool tagged,
			 uint64_t frame_buffer = 0x80000000);
	graphics_adapter(const graphics_adapter &) = delete;
	graphics_adapter &operator=(const graphics_adapter &) = delete;

	EFI_HANDLE handle() const { return handle_; }
	EFI_GRAPHICS_OUTPUT_PROTOCOL *protocol() { return &interface.protocol; }
	uint32_t current() const { return mode.Mode; }

	std::vector<uint32_t> queries; // every QueryMode's mode number
	std::vector<uint32_t> sets;    // every SetMode's mode number
	// Not EFI_SUCCESS: SetMode answers it and changes nothing.
	EFI_STATUS set_mode_result = EFI_SUCCESS;

private:
	struct protocol_record {
		EFI_GRAPHICS_OUTPUT_PROTOCOL protocol; // first: the system's pointer leads here
		graphics_adapter *owner;
	};
	static EFI_STATUS EFIAPI query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 number, UINTN *size,
					    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info);
	static EFI_STATUS EFIAPI set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 number);
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION information_of(uint32_t number) const;
	void make_current(uint32_t number);

	firmware &fw;
	std::vector<graphics_mode> modes;
	EFI_HANDLE handle_;
	protocol_record interface;
	EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
	uint8_t tag = 0; // the console-out tag's interface
};

struct pci_location {
	uint32_t segment;
	uint32_t bus;
	uint32_t device;
	uint32_t function;
};

// A handle with EFI_PCI_IO_PROTOCOL over 256 bytes of configuration space
// (the class word at 0x0a, the Command register at 0x04). Reads and writes
// of any width up to 32 bits and any count inside it are served.
class pci_function {
public:
	pci_function(firmware &fw, pci_location location, uint16_t class_word, uint16_t command);
	pci_function(const pci_function &) = delete;
	pci_function &operator=(const pci_function &) = delete;

	EFI_HANDLE handle() const { return handle_; }
	uint16_t config_word(uint32_t offset) const;
	// Successful DisconnectController calls for this function's handle.
	uint32_t disconnects() const;

	struct write_record {
		uint32_t offset;
		EFI_PCI_IO_PROTOCOL_WIDTH width;
		uint32_t value; // the first element written
	};
	std::vector<write_record> writes;	    // every Pci.Write, failed ones too
	EFI_STATUS location_result = EFI_SUCCESS;  // GetLocation's answer
	std::map<uint32_t, EFI_STATUS> read_fails; // Pci.Read at these offsets answers the status
	EFI_STATUS write_result = EFI_SUCCESS;	    // not EFI_SUCCESS: Pci.Write writes nothing

private:
	struct protocol_record {
		EFI_PCI_IO_PROTOCOL protocol; // first: the system's pointer leads here
		pci_function *owner;
	};
	static pci_function &owner_of(EFI_PCI_IO_PROTOCOL *self);
	static EFI_STATUS EFIAPI read(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
				      UINTN count, void *buffer);
	static EFI_STATUS EFIAPI write(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
				       UINTN count, void *buffer);
	static EFI_STATUS EFIAPI get_location(EFI_PCI_IO_PROTOCOL *self, UINTN *segment, UINTN *bus,
					      UINTN *device, UINTN *function);

	firmware &fw;
	pci_location location;
	EFI_HANDLE handle_;
	protocol_record interface;
	uint8_t config[256] = {};
};

// EFI_MEMORY_ATTRIBUTE_PROTOCOL on a handle of its own, over page
// attributes (EFI_MEMORY_RP, RO and XP) of the whole address space, each
// page starting with default_attributes. By the protocol's published rules:
// a length of 0, an address or length off a page boundary or other
// attribute bits are EFI_INVALID_PARAMETER, and GetMemoryAttributes over
// pages of differing attributes is EFI_NO_MAPPING.
class memory_attributes {
public:
	explicit memory_attributes(firmware &fw, uint64_t default_attributes = 0);
	memory_attributes(const memory_attributes &) = delete;
	memory_attributes &operator=(const memory_attributes &) = delete;

	uint64_t of_page(uint64_t address) const;
	void set_pages(uint64_t base, uint64_t length, uint64_t attributes);

	enum class operation { get, set, clear };
	struct call_record {
		operation which;
		uint64_t base;
		uint64_t length;
		uint64_t attributes; // given to set and clear, returned by get
		EFI_STATUS status;
	};
	std::vector<call_record> calls;
	// The nth call (from 1) of an operation answers the status and changes
	// nothing.
	std::map<uint32_t, EFI_STATUS> get_fails, set_fails, clear_fails;

private:
	struct protocol_record {
		EFI_MEMORY_ATTRIBUTE_PROTOCOL protocol; // first: the system's pointer leads here
		memory_attributes *owner;
	};
	static EFI_STATUS EFIAPI get(EFI_MEMORY_ATTRIBUTE_PROTOCOL *self, EFI_PHYSICAL_ADDRESS base,
				     UINT64 length, UINT64 *attributes);
	static EFI_STATUS EFIAPI set(EFI_MEMORY_ATTRIBUTE_PROTOCOL *self, EFI_PHYSICAL_ADDRESS base,
				     UINT64 length, UINT64 attributes);
	static EFI_STATUS EFIAPI clear(EFI_MEMORY_ATTRIBUTE_PROTOCOL *self, EFI_PHYSICAL_ADDRESS base,
				       UINT64 length, UINT64 attributes);
	EFI_STATUS change(operation which, EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes);
	uint32_t count_of(operation which) const;

	uint64_t default_attributes;
	std::map<uint64_t, uint64_t> pages; // page address -> attributes, where not the default
	protocol_record interface;
};

constexpr EFI_STATUS EFI_NO_MAPPING = efi_error_bit | 23;

} // namespace simfw

#endif
