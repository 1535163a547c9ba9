// The simulated firmware: its arena, its system table, and the counting,
// journal and fault injection of every service call.
#include "state.h"
#include "tcg2.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sanitizer.h"
#include "system_table.h"

namespace simfw {

namespace {

// Builds one simulated firmware at a time in a host mapping placed at the simulated RAM's own
// addresses, so a simulated address works as a host pointer. The constructor lays out the tables,
// lets the install functions fill in their services, then publishes the state through active. A
// service fetches that state with current(), opens a journal entry with begin_call, obeys an
// injected status if there is one, and closes the entry with finish_call. The observing methods
// read the same state without making a service call.
firmware_state *active = nullptr;

constexpr uint64_t firmware_data_pages = 16; // the tables, at ram_start
constexpr uint64_t runtime_data_pages = 1;   // the runtime services table

void fill_header(EFI_TABLE_HEADER &header, uint64_t signature, uint32_t size)
{
	// Clearing first leaves CRC32 and Reserved zero. The revision holds the major version in the
	// upper 16 bits and the minor in the lower: 2 and 70, for UEFI 2.7.
	header = {};
	header.Signature = signature;
	header.Revision = (2 << 16) | 70;
	header.HeaderSize = size;
}

} // namespace

const char *service_name(service which)
{
	// The names are indexed by the value of the service, so they must stand in the order of the
	// enumeration. The assertion below checks only that their number agrees; two swapped names
	// would still compile.
	static const char *const names[] = {
		"AllocatePages", "FreePages", "GetMemoryMap", "AllocatePool", "FreePool",
		"CreateEvent", "SetTimer", "WaitForEvent", "CloseEvent", "HandleProtocol",
		"LocateHandle", "LocateDevicePath", "InstallConfigurationTable", "ExitBootServices",
		"Stall", "DisconnectController", "LocateProtocol", "SetVirtualAddressMap",
		"GetVariable", "SetVariable", "OutputString", "ReadKeyStroke", "HashLogExtendEvent",
		"GetEventLog", "OpenVolume", "Open", "Close", "GetInfo", "Read", "ConvertTextToDevicePath",
		"LoadFile", "GetRNG", "QueryMode", "SetMode", "GetLocation", "Pci.Read", "Pci.Write",
		"GetMemoryAttributes", "SetMemoryAttributes", "ClearMemoryAttributes"};
	static_assert(sizeof(names) / sizeof(names[0]) == static_cast<size_t>(service::count));
	return names[static_cast<int>(which)];
}

firmware_state &current()
{
	// The constructor sets active near its end, so a service called while the firmware is still
	// being built stops here as well.
	if (active == nullptr) {
		std::fprintf(stderr, "simfw: a service was called with no firmware alive\n");
		std::abort();
	}
	return *active;
}

// The caller is found through the frame of the service that called this:
// the library is built with frame pointers, and this is never inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wframe-address"
__attribute__((noinline)) call_start begin_call(firmware_state &s, service which,
						std::initializer_list<uint64_t> args)
{
	// The number is taken before any action runs, so an action that calls the same service again
	// does not change which call this one is.
	uint32_t nth = ++s.call_counts[static_cast<int>(which)];
	// Level 1 is the return address of the service function itself, which lies in the code that
	// called the service; level 0 would only name the service.
	call_record record = {which, {}, 0, EFI_SUCCESS,
			      reinterpret_cast<uintptr_t>(__builtin_return_address(1))};
	size_t i = 0;
	for (uint64_t arg : args)
		record.args[i++] = arg;
	s.journal.push_back(record);
	// The record is remembered by index, because an action may make service calls of its own and
	// grow the journal, which can move its records.
	call_start start = {s.journal.size() - 1, std::nullopt};

	// Actions run before the injections and null answers are looked up, so an action can still
	// arrange the outcome of the very call that triggered it. An nth of 0 matches every call.
	for (const call_action &a : s.actions)
		if (a.which == which && (a.nth == 0 || a.nth == nth))
			a.action();
	// The loop does not stop at a match, so of several injections that fit this call the one added
	// last decides the status.
	for (const injection &j : s.injections)
		if (j.which == which && (j.nth == 0 || j.nth == nth))
			start.injected = j.status;
	for (const null_answer &a : s.null_answers)
		if (a.which == which && (a.nth == 0 || a.nth == nth))
			start.null_interface = true;
	return start;
}
#pragma GCC diagnostic pop

// Completes the entry that begin_call opened and passes the status through, so a service can end
// with a single return. Until then the entry reads EFI_SUCCESS.
EFI_STATUS finish_call(firmware_state &s, size_t record, EFI_STATUS status, uint64_t out)
{
	s.journal[record].status = status;
	s.journal[record].out = out;
	return status;
}

firmware::firmware(const firmware_options &options) : state(new firmware_state)
{
	if (active != nullptr) {
		std::fprintf(stderr, "simfw: only one firmware may be alive at a time\n");
		std::abort();
	}
	firmware_state &s = *state;
	s.options = options;
	// The end may be exactly 4 GiB but not beyond: a start of 0xc0000000 with a size of 0x40000000
	// gives 0x100000000 and passes, while one page more aborts.
	if (options.ram_start % EFI_PAGE_SIZE != 0 || options.ram_size % EFI_PAGE_SIZE != 0 ||
	    options.ram_start + options.ram_size > 0x100000000ull) {
		std::fprintf(stderr, "simfw: RAM must be whole pages below 4 GiB\n");
		std::abort();
	}
	// MAP_FIXED_NOREPLACE refuses to cover a mapping the host program already has. A kernel that
	// doesn't know the flag takes the address as a hint and may map elsewhere, so the result is
	// compared with the wanted address and not just with MAP_FAILED.
	void *arena = mmap(reinterpret_cast<void *>(options.ram_start), options.ram_size,
			   PROT_READ | PROT_WRITE,
			   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
	if (arena != reinterpret_cast<void *>(options.ram_start)) {
		std::fprintf(stderr, "simfw: cannot map RAM at 0x%llx\n",
			     static_cast<unsigned long long>(options.ram_start));
		std::abort();
	}
	s.arena = static_cast<uint8_t *>(arena);

	// The block list starts as one free block over all of RAM; the firmware's own pages are then
	// marked in it by set_range.
	s.blocks.push_back({options.ram_start, options.ram_size / EFI_PAGE_SIZE,
			    EfiConventionalMemory, EFI_MEMORY_WB, owner::free});
	set_range(s, options.ram_start, firmware_data_pages, EfiBootServicesData, EFI_MEMORY_WB,
		  owner::firmware);
	// The runtime table gets a page of its own because its memory type and attribute differ from
	// the boot tables'. With 4 KiB pages it lies at ram_start + 0x10000.
	uint64_t runtime_page = options.ram_start + firmware_data_pages * EFI_PAGE_SIZE;
	set_range(s, runtime_page, runtime_data_pages, EfiRuntimeServicesData,
		  EFI_MEMORY_WB | EFI_MEMORY_RUNTIME, owner::firmware);

	// Free memory is no one's: poisoned until it is handed out.
	uint64_t own_bytes = (firmware_data_pages + runtime_data_pages) * EFI_PAGE_SIZE;
	// The firmware's 17 pages stay accessible, since the tables are constructed in them next;
	// poisoning starts 0x11000 bytes into RAM.
	poison_memory(s.arena + own_bytes, options.ram_size - own_bytes);

	static_assert(sizeof(firmware_tables) <= firmware_data_pages * EFI_PAGE_SIZE);
	s.tables = new (s.arena) firmware_tables{};
	s.runtime = new (reinterpret_cast<void *>(runtime_page)) EFI_RUNTIME_SERVICES{};

	EFI_SYSTEM_TABLE &system = s.tables->system;
	fill_header(system.Hdr, EFI_SYSTEM_TABLE_SIGNATURE, sizeof(EFI_SYSTEM_TABLE));
	// The size of the literal includes its terminating NUL, which readers of FirmwareVendor depend
	// on.
	std::memcpy(s.tables->vendor, u"Simulated firmware", sizeof(u"Simulated firmware"));
	system.FirmwareVendor = s.tables->vendor;
	system.FirmwareRevision = 1;
	system.BootServices = &s.tables->boot;
	system.RuntimeServices = s.runtime;
	system.ConfigurationTable = s.tables->config;
	system.NumberOfTableEntries = 0;
	fill_header(s.tables->boot.Hdr, EFI_BOOT_SERVICES_SIGNATURE, sizeof(EFI_BOOT_SERVICES));
	fill_header(s.runtime->Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, sizeof(EFI_RUNTIME_SERVICES));

	install_memory_services(s);
	install_config_table_services(s);
	install_console(s);
	install_handle_services(s);
	install_variable_services(s);
	install_event_services(s);
	install_console_input(s);
	install_pci_services(s);
	install_exit_services(s);

	// Published last, so neither pointer leads to a state whose tables are still incomplete.
	active = &s;
	system_table_pointer = &system;
}

firmware::~firmware()
{
	firmware_state &s = *state;
	// The pointer is cleared only if it still names this firmware's table, so a value set by
	// someone else survives.
	if (system_table_pointer == &s.tables->system)
		system_table_pointer = nullptr;
	active = nullptr;
	// The next firmware maps the same addresses: leave no poisoned shadow.
	unpoison_memory(s.arena, s.options.ram_size);
	munmap(s.arena, s.options.ram_size);
}

EFI_SYSTEM_TABLE *firmware::system_table() { return &state->tables->system; }

// nth is compared with the running count of the service, which includes calls made before this
// one: after two calls, an nth of 3 fails the next. An nth of 0 fails every call.
void firmware::fail_call(service which, uint32_t nth, EFI_STATUS status)
{
	state->injections.push_back({which, nth, status});
}

bool hands_back_interface(service which)
{
	return which == service::HandleProtocol || which == service::LocateProtocol;
}

void firmware::answer_null_interface(service which, uint32_t nth)
{
	// Refused early, because a null answer for a service that hands back no interface would have
	// nothing to act on and a test would wait for it in vain.
	if (!hands_back_interface(which)) {
		std::fprintf(stderr, "simfw: %s hands back no interface\n", service_name(which));
		std::abort();
	}
	state->null_answers.push_back({which, nth});
}

void firmware::on_call(service which, uint32_t nth, std::function<void()> action)
{
	state->actions.push_back({which, nth, std::move(action)});
}

uint32_t firmware::calls(service which) const { return state->call_counts[static_cast<int>(which)]; }

const std::vector<call_record> &firmware::journal() const { return state->journal; }

// Returns copies in call order, so the result stays valid while further calls extend the journal;
// journal() refers to the live one.
std::vector<call_record> firmware::calls_of(service which) const
{
	std::vector<call_record> of;
	for (const call_record &r : state->journal)
		if (r.which == which)
			of.push_back(r);
	return of;
}

uint64_t firmware::ram_start() const { return state->options.ram_start; }
uint64_t firmware::ram_end() const { return state->options.ram_start + state->options.ram_size; }

bool firmware::reserve(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type, uint64_t attribute)
{
	// Only a range that is page-aligned, not empty and wholly free is taken; otherwise nothing
	// changes. The pages then belong to the firmware, so outstanding_pages and holdings don't
	// report them as leaks.
	if (start % EFI_PAGE_SIZE != 0 || pages == 0 || !range_held_by(*state, start, pages, owner::free))
		return false;
	set_range(*state, start, pages, type, attribute, owner::firmware);
	unpoison_memory(reinterpret_cast<void *>(start), pages * EFI_PAGE_SIZE);
	return true;
}

std::vector<EFI_MEMORY_DESCRIPTOR> firmware::memory_map() const { return current_map(*state); }
UINTN firmware::map_key() const { return state->map_key; }

uint32_t firmware::outstanding_pools() const { return static_cast<uint32_t>(state->pools.size()); }

uint64_t firmware::outstanding_pool_bytes() const
{
	uint64_t bytes = 0;
	for (const auto &[address, pool] : state->pools)
		bytes += pool.size;
	return bytes;
}

uint64_t firmware::outstanding_pages() const
{
	uint64_t pages = 0;
	// Only blocks held as page allocations count; the firmware's own and reserved ranges have
	// another owner.
	for (const block &b : state->blocks)
		if (b.held_by == owner::pages)
			pages += b.pages;
	return pages;
}

std::vector<firmware::holding> firmware::holdings() const
{
	std::vector<holding> held;
	for (const auto &[address, pool] : state->pools)
		held.push_back({address, pool.size, pool.type, true});
	for (const block &b : state->blocks)
		if (b.held_by == owner::pages)
			held.push_back({b.start, b.pages * EFI_PAGE_SIZE, b.type, false});
	return held;
}

// Pools are keyed by their start, so an address inside a pool is not found.
bool firmware::is_live_pool(const void *address) const
{
	return state->pools.count(reinterpret_cast<uintptr_t>(address)) != 0;
}

EFI_MEMORY_TYPE firmware::pool_type(const void *address) const
{
	auto pool = state->pools.find(reinterpret_cast<uintptr_t>(address));
	// EfiMaxMemoryType is no real memory type and stands for "no live pool at this address".
	return pool == state->pools.end() ? EfiMaxMemoryType : pool->second.type;
}

void *firmware::allocate_pool(EFI_MEMORY_TYPE type, size_t size) { return take_pool(*state, type, size); }

UINTN firmware::config_table_count() const { return state->tables->system.NumberOfTableEntries; }

void *firmware::config_table(const EFI_GUID &guid) const
{
	const EFI_SYSTEM_TABLE &system = state->tables->system;
	for (UINTN i = 0; i < system.NumberOfTableEntries; i++)
		if (std::memcmp(&system.ConfigurationTable[i].VendorGuid, &guid, sizeof(guid)) == 0)
			return system.ConfigurationTable[i].VendorTable;
	return nullptr;
}

void firmware::install_config_table(const EFI_GUID &guid, void *table)
{
	set_config_table(*state, guid, table);
}

const std::vector<std::u16string> &firmware::console_pieces() const { return state->console; }

std::string firmware::console_text() const
{
	std::string text;
	for (const std::u16string &piece : state->console)
		text += to_utf8(piece);
	return text;
}

// Splits the joined text, so a line may span several output pieces. Carriage returns are dropped
// and empty lines kept: "a\r\n\r\nb" gives "a", "" and "b".
std::vector<std::string> firmware::console_lines() const
{
	std::vector<std::string> lines;
	std::string line;
	for (char c : console_text()) {
		if (c == '\r')
			continue;
		if (c == '\n') {
			lines.push_back(line);
			line.clear();
		} else {
			line += c;
		}
	}
	// Keeps a last line that has no newline; text that ends in one adds no empty line.
	if (!line.empty())
		lines.push_back(line);
	return lines;
}

void firmware::clear_console() { state->console.clear(); }

} // namespace simfw
