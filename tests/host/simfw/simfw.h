// The simulated firmware of the host tests: a real EFI_SYSTEM_TABLE whose
// services are functions of this library, over memory that it really hands
// out and takes back.
//
// Addresses: the stub treats physical addresses as 32-bit values, so every
// byte the firmware serves (its own tables, pools and pages) comes from one
// arena mapped at a fixed address below 4 GiB (by default 0x40000000, where
// RAM starts on the emulated board), and the memory map describes exactly
// that arena. This was chosen over building the tests with -m32: the tests,
// GoogleTest and the sanitizers stay in the host's native, best supported
// mode, the fuzzers need no 32-bit runtime libraries, and the code under test
// still sees 32-bit addresses that are real and dereferenceable.
//
// One firmware exists at a time; its services find it through a process-wide
// pointer, as a real firmware's are found through its tables. Creating it
// points system_table_pointer at its system table.
//
// Every service call through the tables is counted per service and written
// to a journal. A test may make the nth call of a service (or every call)
// return a chosen status without doing anything, and may run an action just
// before the nth call, for instance to change the memory map between two
// calls. Services that no test needs yet return EFI_UNSUPPORTED.
#ifndef ORVIK_SIMFW_H
#define ORVIK_SIMFW_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi.h"

namespace simfw {

enum class service {
	AllocatePages,
	FreePages,
	GetMemoryMap,
	AllocatePool,
	FreePool,
	CreateEvent,
	SetTimer,
	WaitForEvent,
	CloseEvent,
	HandleProtocol,
	LocateHandle,
	LocateDevicePath,
	InstallConfigurationTable,
	ExitBootServices,
	Stall,
	DisconnectController,
	LocateProtocol,
	SetVirtualAddressMap,
	GetVariable,
	SetVariable,
	OutputString,
	ReadKeyStroke,
	HashLogExtendEvent,
	GetEventLog,
	// Members of the protocols of files.h, rng.h and simfw_devices.h.
	OpenVolume,
	Open,
	Close,
	GetInfo,
	Read,
	ConvertTextToDevicePath,
	LoadFile,
	GetRNG,
	QueryMode,
	SetMode,
	GetLocation,
	PciRead,
	PciWrite,
	GetMemoryAttributes,
	SetMemoryAttributes,
	ClearMemoryAttributes,
	count
};

// A measurement that the simulated TPM took: the event's PCR and type, the
// call's arguments, the bytes hashed, and the whole event record.
struct measurement {
	uint32_t pcr;
	uint32_t event_type;
	uint64_t flags;
	uint64_t address;
	uint64_t length;
	std::vector<uint8_t> data;
	std::vector<uint8_t> event;
};

// The service's UEFI name, for failure messages.
const char *service_name(service which);

// True for the services that hand back a protocol interface found in the
// handle database (HandleProtocol, LocateProtocol): those a test may answer
// with a null interface.
bool hands_back_interface(service which);

// One service call as the firmware saw it. args holds the scalar arguments
// in the order of the service's prototype (pointers as addresses; for
// AllocatePages the fourth is the address passed in; of a longer prototype
// the first four, except LoadFile: This, the path, the size's address and
// the buffer), out the main value returned through a pointer (AllocatePages:
// the address; AllocatePool: the buffer), status the result.
// ConvertTextToDevicePath returns no status: its record holds EFI_SUCCESS
// with the path as out, or EFI_NOT_FOUND when it gives none, and a failure
// injected for it makes it give none. caller is the address the service
// returns to in the code that called it, which tells its call sites apart.
struct call_record {
	service which;
	uint64_t args[4];
	uint64_t out;
	EFI_STATUS status;
	uint64_t caller = 0;
};

struct firmware_options {
	uint64_t ram_start = 0x40000000;  // below 4 GiB, page aligned
	uint64_t ram_size = 256ull << 20; // bytes, whole pages
	uint32_t descriptor_size = 48;	  // larger than the record, as firmware may report
};

struct firmware_state;

// A variable of the store: its attributes and bytes.
struct variable {
	uint32_t attributes;
	std::vector<uint8_t> data;
};

class firmware {
public:
	explicit firmware(const firmware_options &options = {});
	~firmware();
	firmware(const firmware &) = delete;
	firmware &operator=(const firmware &) = delete;

	EFI_SYSTEM_TABLE *system_table();

	// Fault injection and observation. Calls are counted from 1 per service
	// since the firmware was made; nth 0 means every call.
	void fail_call(service which, uint32_t nth, EFI_STATUS status);
	// Makes the nth call of a service that hands back an interface succeed
	// with a null interface, as for a protocol installed without one,
	// whatever the database holds.
	void answer_null_interface(service which, uint32_t nth);
	void on_call(service which, uint32_t nth, std::function<void()> action);
	uint32_t calls(service which) const;
	const std::vector<call_record> &journal() const;
	// The journal's records of one service, in order.
	std::vector<call_record> calls_of(service which) const;

	// Memory. The initial map: the firmware's own tables in boot-services
	// data at ram_start, one runtime-services data page after them, and
	// conventional memory for the rest.
	uint64_t ram_start() const;
	uint64_t ram_end() const;
	// Turns free pages into a region of the firmware's own of the given type
	// (to shape the map); false when they are not all free.
	bool reserve(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type,
		     uint64_t attribute = EFI_MEMORY_WB);
	// The map as GetMemoryMap would give it now.
	std::vector<EFI_MEMORY_DESCRIPTOR> memory_map() const;
	UINTN map_key() const;
	// Pools handed out and not freed, their bytes, and pages of
	// AllocatePages not freed.
	uint32_t outstanding_pools() const;
	uint64_t outstanding_pool_bytes() const;
	uint64_t outstanding_pages() const;
	// Everything handed out and not given back: each pool (its size as
	// asked), and each run of AllocatePages pages (neighbouring allocations
	// of one type show as one run).
	struct holding {
		uint64_t start;
		uint64_t size;
		EFI_MEMORY_TYPE type;
		bool pool;
	};
	std::vector<holding> holdings() const;
	// True while address is the start of a pool not freed; its type.
	bool is_live_pool(const void *address) const;
	EFI_MEMORY_TYPE pool_type(const void *address) const;
	// A pool for a test's own use, not counted as a call.
	void *allocate_pool(EFI_MEMORY_TYPE type, size_t size);

	// Configuration tables.
	UINTN config_table_count() const;
	void *config_table(const EFI_GUID &guid) const; // null when not installed
	// Installs (or with null removes) a table directly, not counted.
	void install_config_table(const EFI_GUID &guid, void *table);

	// Handles and protocols. Handles are made in order and hold protocol
	// interfaces by GUID (a device path under EFI_DEVICE_PATH_PROTOCOL_GUID).
	// HandleProtocol, LocateHandle (ByProtocol, AllHandles), LocateProtocol
	// (the interface of the first handle that has the protocol) and
	// LocateDevicePath (of the handles with the protocol, the one whose
	// device path is the longest whole-node prefix of the path given; the
	// path is advanced past it) serve from them. Changing them is not a call.
	EFI_HANDLE add_handle();
	void install_protocol(EFI_HANDLE handle, const EFI_GUID &protocol, void *interface);
	void remove_protocol(EFI_HANDLE handle, const EFI_GUID &protocol);
	std::vector<EFI_HANDLE> handles_with(const EFI_GUID &protocol) const;

	// Variables, by name and vendor GUID, served by GetVariable and
	// SetVariable (a size or attributes of 0 delete). Not counted as calls.
	void set_variable(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes,
			  const std::vector<uint8_t> &data);
	std::optional<variable> get_variable(const std::u16string &name, const EFI_GUID &guid) const;

	// Time and events (events.cpp). The clock counts 100 ns units from 0;
	// Stall moves it on, and WaitForEvent moves it to the moment the first
	// of its events is signaled: a timer that fires, or the console's key
	// event once a key has arrived. CreateEvent makes timers, SetTimer arms
	// them, CloseEvent ends them.
	uint64_t now() const;
	uint32_t open_events() const;

	// Console input (console_input.cpp): a key that arrives delay_us
	// microseconds from now; ReadKeyStroke takes the keys that have arrived
	// in order, EFI_NOT_READY when none has.
	void press_key(EFI_INPUT_KEY key, uint64_t delay_us = 0);
	uint32_t keys_waiting() const;

	// A TPM owned by the firmware: EFI_TCG2_PROTOCOL on a new handle (the
	// device of tcg2.h, whose log a test may serve). HashLogExtendEvent reads
	// every byte it is given and keeps the measurement; both services are
	// counted as calls.
	EFI_HANDLE add_tcg2();
	const std::vector<measurement> &measurements() const;

	// The end of boot services. ExitBootServices succeeds once, for the
	// current map key (a stale key gives EFI_INVALID_PARAMETER);
	// SetVirtualAddressMap succeeds once, after it, when every runtime
	// region of the map is given (else EFI_NO_MAPPING), and keeps the map.
	bool boot_services_exited() const;
	size_t exit_journal_index() const; // the successful exit's journal record
	const std::vector<EFI_MEMORY_DESCRIPTOR> *virtual_map() const; // null until set

	// Console output: each OutputString call's text, and all of it as UTF-8
	// (surrogates outside a pair as U+FFFD).
	const std::vector<std::u16string> &console_pieces() const;
	std::string console_text() const;
	// The text split at line feeds, carriage returns dropped; a last line
	// without its line feed counts too.
	std::vector<std::string> console_lines() const;
	void clear_console();

private:
	std::unique_ptr<firmware_state> state;
};

// UTF-16 to UTF-8, surrogates outside a pair as U+FFFD.
std::string to_utf8(const std::u16string &text);

} // namespace simfw

#endif
