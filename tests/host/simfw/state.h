// The simulated firmware's inner state, shared by its service files.
#ifndef ORVIK_SIMFW_STATE_H
#define ORVIK_SIMFW_STATE_H

#include <map>
#include <optional>

#include "simfw.h"

namespace simfw {

class tcg2_device;

// Who holds a stretch of pages.
enum class owner { free, firmware, pages, pool };

// A stretch of pages with one type, attribute and owner; the list of blocks
// covers the arena without gaps, in address order.
struct block {
	uint64_t start;
	uint64_t pages;
	EFI_MEMORY_TYPE type;
	uint64_t attribute;
	owner held_by;
	uint64_t end() const { return start + pages * EFI_PAGE_SIZE; }
};

struct pool_record {
	uint64_t pages;
	size_t size;
	EFI_MEMORY_TYPE type;
};

struct injection {
	service which;
	uint32_t nth;
	EFI_STATUS status;
};

// A call of a look-up to be answered with success and a null interface.
struct null_answer {
	service which;
	uint32_t nth;
};

struct call_action {
	service which;
	uint32_t nth;
	std::function<void()> action;
};

// What the firmware hands out, in one arena below 4 GiB.
struct firmware_tables {
	EFI_SYSTEM_TABLE system;
	EFI_BOOT_SERVICES boot;
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL console_out;
	EFI_SIMPLE_TEXT_INPUT_PROTOCOL console_in;
	CHAR16 vendor[32];
	EFI_CONFIGURATION_TABLE config[64];
};

// A handle of the handle database and its protocols, in installation order.
struct handle_record {
	EFI_HANDLE handle;
	std::vector<std::pair<EFI_GUID, void *>> protocols;
};

struct variable_record {
	std::u16string name;
	EFI_GUID guid;
	uint32_t attributes;
	std::vector<uint8_t> data;
};

// An event of events.cpp: a timer or the console's key event.
struct event_record {
	EFI_EVENT event;
	uint32_t type;
	bool armed;	  // a timer that is set
	uint64_t trigger; // when an armed timer fires, in 100 ns units
	uint64_t period;  // 0 for a one-shot timer
	bool signaled;
};

// A key of the console's input, from the moment it arrives.
struct key_press {
	uint64_t arrives; // 100 ns units
	EFI_INPUT_KEY key;
};

struct firmware_state {
	firmware_options options;
	uint8_t *arena = nullptr;
	firmware_tables *tables = nullptr;
	EFI_RUNTIME_SERVICES *runtime = nullptr;

	std::vector<block> blocks;
	UINTN map_key = 1;
	std::map<uint64_t, pool_record> pools;

	uint32_t call_counts[static_cast<int>(service::count)] = {};
	std::vector<call_record> journal;
	std::vector<injection> injections;
	std::vector<null_answer> null_answers;
	std::vector<call_action> actions;

	std::vector<std::u16string> console;

	std::vector<handle_record> handles;
	uint32_t handles_made = 0;
	std::vector<variable_record> variables;

	uint64_t now = 0; // the clock, in 100 ns units
	std::vector<event_record> events;
	uint32_t events_made = 0;
	std::vector<key_press> keys;

	bool boot_services_exited = false;
	size_t exit_record = 0; // the journal record of the successful exit
	bool virtual_map_set = false;
	std::vector<EFI_MEMORY_DESCRIPTOR> virtual_map;

	std::unique_ptr<tcg2_device> tpm; // the TPM of add_tcg2
};

// The one live firmware's state; its services call this.
firmware_state &current();

// A call under way: its journal record, the status injected for it, and
// whether a look-up is to hand back a null interface.
struct call_start {
	size_t record;
	std::optional<EFI_STATUS> injected;
	bool null_interface = false;
};

// Counts and journals a call, then runs the actions for it. An injected
// status is to be returned at once through finish_call.
call_start begin_call(firmware_state &s, service which, std::initializer_list<uint64_t> args);
// Stores status (and out) in the call's record and returns status.
EFI_STATUS finish_call(firmware_state &s, size_t record, EFI_STATUS status, uint64_t out = 0);

// Memory of memory.cpp: the block list, pages and pools.
void install_memory_services(firmware_state &s);
void set_range(firmware_state &s, uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type,
	       uint64_t attribute, owner held_by);
bool range_held_by(const firmware_state &s, uint64_t start, uint64_t pages, owner held_by);
void *take_pool(firmware_state &s, EFI_MEMORY_TYPE type, size_t size);
std::vector<EFI_MEMORY_DESCRIPTOR> current_map(const firmware_state &s);

// Configuration tables of config_tables.cpp.
void install_config_table_services(firmware_state &s);
EFI_STATUS set_config_table(firmware_state &s, const EFI_GUID &guid, void *table);

// Console of console.cpp.
void install_console(firmware_state &s);

// Handles and protocols of handles.cpp.
void install_handle_services(firmware_state &s);

// Variables of variables.cpp.
void install_variable_services(firmware_state &s);

// Events, timers, Stall and the clock of events.cpp.
void install_event_services(firmware_state &s);
// The console's key event: its value, and whether a key has arrived by now.
EFI_EVENT key_event();
bool key_waiting(const firmware_state &s);

// ConIn's keys of console_input.cpp.
void install_console_input(firmware_state &s);

// DisconnectController of pci.cpp.
void install_pci_services(firmware_state &s);

// ExitBootServices and SetVirtualAddressMap of exit_services.cpp.
void install_exit_services(firmware_state &s);


} // namespace simfw

#endif
