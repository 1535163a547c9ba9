// The fault-injection sweep: the whole UEFI road runs once on a firmware that
// offers what a real one does, and the firmware calls of that good run are
// counted. Then each call in turn fails, with the status that matters at its
// call sites, in a run of its own, and every run must end well: in the
// hand-off, or back at the firmware with a failure status; with the firmware
// holding only what is meant to stay; with no configuration table pointing
// at freed memory and nothing freed while published; and after a successful
// ExitBootServices with no call but the runtime services'. The same is done
// on a firmware whose map key goes stale before the first exit (the retry
// path) and on a bare one (no tree, no TPM, no virtual map), and with a
// second failing call after each first one (the failure paths' own calls).
// Each protocol look-up of a good run (HandleProtocol, LocateProtocol) is
// also answered in turn with success and a null interface, as UEFI allows
// for a protocol installed without one, with the same checks. The sweep
// walks whatever calls the good run makes, so the steps and look-ups that
// later work adds to the road are swept as soon as the firmware (road.cpp)
// offers what they need.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devices.h"
#include "input_tables.h"
#include "sequence.h"
#include "file_inputs.h"
#include "memory_map.h"
#include "road.h"
#include "tree_exit.h"

namespace sweep {
namespace {

using simfw::service;

// The statuses a failing call gives: the one that matters at its call sites.
std::vector<EFI_STATUS> failures_of(const simfw::call_record &call)
{
	switch (call.which) {
	case service::AllocatePages:
		// No memory, and no pages where they were asked for (after which
		// the RAM disk is looked for in files).
		return {EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND};
	case service::AllocatePool:
		return {EFI_OUT_OF_RESOURCES};
	case service::FreePages:
		return {EFI_NOT_FOUND};
	case service::FreePool:
		return {EFI_INVALID_PARAMETER};
	case service::GetMemoryMap:
		// A fill into a buffer also fails when the map has grown past it.
		if (call.args[1] != 0)
			return {EFI_DEVICE_ERROR, EFI_BUFFER_TOO_SMALL};
		return {EFI_DEVICE_ERROR};
	case service::InstallConfigurationTable:
		return {call.args[1] == 0 ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES};
	case service::HandleProtocol:
		return {EFI_UNSUPPORTED};
	case service::LocateHandle:
		// A fill into a buffer also fails when handles were added since
		// the probe.
		if (call.args[3] != 0)
			return {EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL};
		return {EFI_NOT_FOUND};
	case service::LocateProtocol:
	case service::LocateDevicePath:
	case service::Open:
		return {EFI_NOT_FOUND};
	case service::GetVariable:
		// A missing variable, and one that cannot be read.
		return {EFI_NOT_FOUND, EFI_DEVICE_ERROR};
	case service::OpenVolume:
	case service::GetRNG:
		// The statuses after which the road tries another way, and one
		// after which it does not.
		return {EFI_UNSUPPORTED, EFI_DEVICE_ERROR};
	case service::ConvertTextToDevicePath:
		// It has no status: failing, it gives no path.
		return {EFI_OUT_OF_RESOURCES};
	case service::ExitBootServices:
		// A stale map key, and a firmware that fails the exit.
		return {EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR};
	default:
		return {EFI_DEVICE_ERROR};
	}
}

// The services UEFI still offers once boot services are gone.
bool is_runtime_service(service which)
{
	return which == service::SetVirtualAddressMap || which == service::GetVariable ||
	       which == service::SetVariable;
}

std::string hex(uint64_t value)
{
	char text[32];
	std::snprintf(text, sizeof(text), "0x%" PRIx64, value);
	return text;
}

std::string status_name(EFI_STATUS status) { return hex(status); }

struct range {
	uint64_t start;
	uint64_t size;
	bool holds(uint64_t address) const { return address >= start && address - start < size; }
};

std::vector<uint64_t> published_tables(simfw::firmware &fw)
{
	std::vector<uint64_t> tables;
	EFI_SYSTEM_TABLE *system = fw.system_table();
	for (UINTN i = 0; i < system->NumberOfTableEntries; i++)
		tables.push_back(reinterpret_cast<uintptr_t>(system->ConfigurationTable[i].VendorTable));
	return tables;
}

// What the stub holds at the end of a run, apart from the firmware's own
// memory: pools counted by type, page bytes by type.
struct holdings_by_type {
	std::map<EFI_MEMORY_TYPE, uint32_t> pools;
	std::map<EFI_MEMORY_TYPE, uint64_t> page_bytes;
};

// One run of the road with its failing calls, and what was wrong with it.
struct run_report {
	road_result result;
	std::vector<simfw::call_record> journal;
	bool exited = false;
	size_t exit_index = 0;
	std::vector<simfw::firmware::holding> held; // the stub's, not the firmware's own
	std::vector<std::string> problems;
};

// A failing call: the call as a reference run made it, its place in that
// run's journal, which call of its service it was, and the status it gives;
// or a look-up that succeeds with a null interface (status EFI_SUCCESS).
struct fault {
	simfw::call_record call;
	size_t index;
	uint32_t nth;
	EFI_STATUS status;
	bool null_interface = false;
};

fault fault_at(const std::vector<simfw::call_record> &reference, size_t index, EFI_STATUS status)
{
	uint32_t nth = 0;
	for (size_t i = 0; i <= index; i++)
		nth += reference[i].which == reference[index].which;
	return {reference[index], index, nth, status};
}

fault null_interface_at(const std::vector<simfw::call_record> &reference, size_t index)
{
	fault f = fault_at(reference, index, EFI_SUCCESS);
	f.null_interface = true;
	return f;
}

std::string describe(const std::vector<fault> &faults, size_t calls)
{
	std::string text;
	for (const fault &f : faults) {
		if (!text.empty())
			text += ", then ";
		text += "call " + std::to_string(f.index + 1) + " of " + std::to_string(calls) + ", " +
			simfw::service_name(f.call.which) +
			(f.null_interface ? " succeeding with a null interface"
					  : " failing with " + status_name(f.status));
	}
	return text.empty() ? "no failing call" : text;
}

// Pools the stub leaves allocated when the boot returns to the firmware: the
// command line once it has been fetched and parsed (the boot then logs
// "Booting Orvik Kernel..."), and the empty reservation list, which stays
// allocated also when its publication fails. Every published table stays
// too. attempted: every text the stub wrote or tried to write.
bool may_stay_on_return(const simfw::firmware::holding &h, const std::string &attempted,
			const std::string &command_line)
{
	if (!h.pool || h.type != EfiLoaderData)
		return false;
	const char *bytes = reinterpret_cast<const char *>(uintptr_t(h.start));
	if (h.size == command_line.size() + 1 && std::memcmp(bytes, command_line.c_str(), h.size) == 0)
		return attempted.find("Booting Orvik Kernel...") != std::string::npos;
	if (h.size == 16) {
		static const char zeros[16] = {};
		return std::memcmp(bytes, zeros, 16) == 0;
	}
	return false;
}

// The kernel finds the final memory map through "/chosen" and through its
// configuration table: both must name the same record, as it was last filled.
bool tree_points_at_the_published_map(const void *tree, const void *published)
{
	if (published == nullptr)
		return false;
	const auto *record = static_cast<const memory_map_record *>(published);
	int chosen = fdt_path_offset(tree, "/chosen");
	int start_length = 0, size_length = 0;
	const void *start = fdt_getprop(tree, chosen, "orvik,uefi-mmap-start", &start_length);
	const void *size = fdt_getprop(tree, chosen, "orvik,uefi-mmap-size", &size_length);
	if (start == nullptr || size == nullptr || start_length != 8 || size_length != 4)
		return false;
	return fdt64_ld(static_cast<const fdt64_t *>(start)) == reinterpret_cast<uintptr_t>(record->descriptors) &&
	       fdt32_ld(static_cast<const fdt32_t *>(size)) == record->memory_map_size;
}

// The firmwares of the sweep: one that boots with every input and device
// (the RAM disk through LoadFile2, the best graphics mode); one whose memory
// map changes just before the first ExitBootServices (an event of its own
// takes memory), so that the stub sees a stale map key and walks its retry;
// a bare one, without a device tree, a TPM or devices and without
// SetVirtualAddressMap among its runtime services, so that the stub makes an
// empty tree and no virtual map; and one whose RAM disk and tree come from
// files named on the command line, which lists the graphics modes and waits
// for a key.
enum class firmware_kind { booting, stale_key, bare, files };

const char *kind_name(firmware_kind kind)
{
	switch (kind) {
	case firmware_kind::booting:
		return "booting firmware";
	case firmware_kind::stale_key:
		return "stale map key";
	case firmware_kind::bare:
		return "bare firmware";
	default:
		return "files firmware";
	}
}

firmware_offer offer_of(firmware_kind kind)
{
	firmware_offer offer;
	if (kind == firmware_kind::bare)
		offer = {false, false, 0x1b0 & ~uint32_t(0x80), false, false};
	if (kind == firmware_kind::files)
		offer.files = true;
	return offer;
}

// The pages of the RAM disk that a published initrd_location describes.
std::optional<range> published_initrd(simfw::firmware &fw)
{
	const auto *location = static_cast<const initrd_location *>(fw.config_table(ORVIK_EFI_INITRD_MEDIA_GUID));
	if (location == nullptr)
		return std::nullopt;
	uint64_t pages = (uint64_t(location->byte_count) + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
	return range{location->start_address, pages * EFI_PAGE_SIZE};
}

// True when every byte of h lies in one of the ranges.
bool covered(const simfw::firmware::holding &h, const std::vector<range> &ranges)
{
	uint64_t at = h.start, end = h.start + std::max<uint64_t>(h.size, 1);
	while (at < end) {
		bool advanced = false;
		for (const range &r : ranges)
			if (r.holds(at)) {
				at = r.start + r.size;
				advanced = true;
			}
		if (!advanced)
			return false;
	}
	return true;
}

// The call sites of the stub that the sweep failed, that it answered with a
// null interface, and that its runs reached: the addresses the calls return
// to, over every sweep of this process.
std::map<uint64_t, service> &failed_sites()
{
	static std::map<uint64_t, service> sites;
	return sites;
}
std::map<uint64_t, service> &null_interface_sites()
{
	static std::map<uint64_t, service> sites;
	return sites;
}
std::map<uint64_t, service> &reached_sites()
{
	static std::map<uint64_t, service> sites;
	return sites;
}

// RAM enough for the road (the 34 MiB kernel reservation, the 2 MiB tree,
// the RAM disk) and small enough that the sanitized sweep's thousands of
// firmwares are quick to map and poison.
const simfw::firmware_options sweep_ram = {0x40000000, 64ull << 20, 48};

run_report run_once(firmware_kind kind, const std::vector<fault> &faults)
{
	run_report report;
	simfw::firmware fw(sweep_ram);
	firmware_offer offer = offer_of(kind);
	devices_holder devices;
	EFI_HANDLE image = offer_booting_firmware(fw, offer, devices);
	std::vector<uint64_t> firmware_own;
	for (const simfw::firmware::holding &h : fw.holdings())
		if (h.pool)
			firmware_own.push_back(h.start);
	if (kind == firmware_kind::stale_key)
		fw.on_call(service::ExitBootServices, 1,
			   [&] { firmware_own.push_back(uintptr_t(fw.allocate_pool(EfiBootServicesData, 64))); });

	std::vector<range> refused; // what the failing calls did not take back
	for (const fault &f : faults) {
		if (f.null_interface) {
			fw.answer_null_interface(f.call.which, f.nth);
			null_interface_sites()[f.call.caller] = f.call.which;
			continue;
		}
		fw.fail_call(f.call.which, f.nth, f.status);
		failed_sites()[f.call.caller] = f.call.which;
		if (f.call.which == service::FreePool)
			refused.push_back({f.call.args[0], 1});
		if (f.call.which == service::FreePages)
			refused.push_back({f.call.args[0], f.call.args[1] * EFI_PAGE_SIZE});
	}

	// Nothing may be freed while a configuration table points into it.
	auto check_release = [&](service which) {
		const simfw::call_record &call = fw.journal().back();
		range freed = which == service::FreePool ? range{call.args[0], 1}
							 : range{call.args[0], call.args[1] * EFI_PAGE_SIZE};
		if (which == service::FreePool) {
			for (const simfw::firmware::holding &h : fw.holdings())
				if (h.pool && h.start == call.args[0])
					freed.size = h.size;
		}
		for (uint64_t table : published_tables(fw))
			if (freed.holds(table))
				report.problems.push_back(std::string(simfw::service_name(which)) +
							  " of memory that a configuration table points at");
		std::optional<range> initrd = published_initrd(fw);
		if (initrd && initrd->size != 0 && freed.start < initrd->start + initrd->size &&
		    initrd->start < freed.start + freed.size)
			report.problems.push_back(std::string(simfw::service_name(which)) +
						  " of the RAM disk that the published initrd_location describes");
	};
	// The console as the stub wrote it, also the texts whose OutputString
	// failed.
	std::string attempted;
	fw.on_call(service::OutputString, 0, [&] {
		const CHAR16 *text = reinterpret_cast<const CHAR16 *>(uintptr_t(fw.journal().back().args[1]));
		attempted += simfw::to_utf8(text);
	});
	fw.on_call(service::FreePool, 0, [&] { check_release(service::FreePool); });
	fw.on_call(service::FreePages, 0, [&] { check_release(service::FreePages); });

	report.result = run_road(fw, image);
	report.journal = fw.journal();
	report.exited = fw.boot_services_exited();
	report.exit_index = fw.exit_journal_index();
	for (const simfw::call_record &c : report.journal)
		reached_sites().try_emplace(c.caller, c.which);
	// A pool of the firmware's that the stub freed (an earlier stage's seed)
	// is no longer the firmware's: a pool of the stub's may take its place.
	for (const simfw::call_record &c : report.journal)
		if (c.which == service::FreePool && c.status == EFI_SUCCESS)
			std::erase(firmware_own, c.args[0]);
	for (const simfw::firmware::holding &h : fw.holdings()) {
		bool own = false;
		for (uint64_t start : firmware_own)
			own = own || (h.pool && h.start == start);
		if (!own)
			report.held.push_back(h);
	}

	auto problem = [&](const std::string &text) { report.problems.push_back(text); };
	const road_result &r = report.result;

	for (const fault &f : faults) {
		if (report.journal.size() <= f.index || report.journal[f.index].which != f.call.which ||
		    report.journal[f.index].status != f.status ||
		    (f.null_interface && report.journal[f.index].out != 0))
			problem("the run did not repeat its reference run up to the failing call");
	}
	if (!r.handed && !efi_error(r.returned))
		problem("returned to the firmware with a success status " + status_name(r.returned));
	if (r.handed && !report.exited)
		problem("handed over with boot services still running");
	if (!r.handed && report.exited)
		problem("returned to the firmware after a successful ExitBootServices");
	if (report.exited) {
		for (size_t i = report.exit_index + 1; i < report.journal.size(); i++)
			if (!is_runtime_service(report.journal[i].which))
				problem(std::string(simfw::service_name(report.journal[i].which)) +
					" called after a successful ExitBootServices");
	}

	// Every configuration table points at memory that is still held, and
	// so does the RAM disk's location.
	std::vector<simfw::firmware::holding> all = fw.holdings();
	for (uint64_t table : published_tables(fw)) {
		bool held = false;
		for (const simfw::firmware::holding &h : all)
			held = held || range{h.start, std::max<uint64_t>(h.size, 1)}.holds(table);
		if (!held)
			problem("a configuration table points at freed memory (" + hex(table) + ")");
	}
	// What the stub publishes for the kernel lies in memory that stays the
	// kernel's after the exit: loader data or reclaimable memory.
	for (uint64_t table : published_tables(fw)) {
		for (const simfw::firmware::holding &h : report.held)
			if (h.pool && h.start == table && h.type != EfiLoaderData && h.type != EfiACPIReclaimMemory)
				problem("a table published in memory of type " + std::to_string(h.type));
	}
	std::optional<range> initrd = published_initrd(fw);
	if (initrd && initrd->size != 0) {
		bool held = false;
		for (const simfw::firmware::holding &h : all)
			held = held || (!h.pool && h.type == EfiLoaderData && h.start <= initrd->start &&
					initrd->start + initrd->size <= h.start + h.size);
		if (!held)
			problem("the published initrd_location describes pages that are not held");
	}

	// A release that the firmware answers with an error (not one the test
	// injected) gave back what the stub did not hold: freed twice, or never
	// taken.
	{
		std::map<service, uint32_t> nth;
		for (const simfw::call_record &c : report.journal) {
			uint32_t n = ++nth[c.which];
			bool injected = std::any_of(faults.begin(), faults.end(),
						    [&](const fault &f) { return f.call.which == c.which && f.nth == n; });
			bool release = c.which == service::FreePool || c.which == service::FreePages ||
				       c.which == service::CloseEvent;
			if (release && !injected && c.status != EFI_SUCCESS)
				problem(std::string(simfw::service_name(c.which)) + " of " + hex(c.args[0]) +
					", which the stub did not hold, answered " + status_name(c.status));
		}
	}

	// The records published for the kernel are whole: what their size
	// fields cover lies inside their pools. The RAM disk holds what the
	// firmware offered, every byte in order.
	auto check_record = [&](const EFI_GUID &guid, const char *name, auto bytes_of_record) {
		const void *table = fw.config_table(guid);
		if (table == nullptr)
			return;
		uint64_t needed = bytes_of_record(table);
		for (const simfw::firmware::holding &h : all)
			if (h.pool && h.start == reinterpret_cast<uintptr_t>(table) && h.size < needed)
				problem(std::string("the published ") + name + " needs " + std::to_string(needed) +
					" bytes of a pool of " + std::to_string(h.size));
	};
	check_record(MEMORY_MAP_RECORD_GUID, "memory map", [](const void *t) {
		return 24 + uint64_t(static_cast<const memory_map_record *>(t)->memory_map_size);
	});
	check_record(ENTROPY_SEED_TABLE_GUID, "entropy seed", [](const void *t) {
		return 4 + uint64_t(static_cast<const entropy_seed_table *>(t)->count);
	});
	check_record(MEASUREMENT_LOG_TABLE_GUID, "event-log copy", [](const void *t) {
		return 12 + uint64_t(static_cast<const measurement_log_table *>(t)->log_size);
	});
	check_record(ORVIK_EFI_INITRD_MEDIA_GUID, "initrd_location", [](const void *) { return uint64_t(8); });
	check_record(DISPLAY_INFO_TABLE_GUID, "display table", [](const void *) { return uint64_t(64); });
	if (initrd) {
		const auto *location =
			static_cast<const initrd_location *>(fw.config_table(ORVIK_EFI_INITRD_MEDIA_GUID));
		const std::vector<uint8_t> expected = initrd_contents(devices);
		if (location->byte_count != expected.size() ||
		    std::memcmp(reinterpret_cast<const void *>(uintptr_t(location->start_address)), expected.data(),
				expected.size()) != 0)
			problem("the published RAM disk is not the one the firmware offered");
	}

	// File handles and timers are closed on every path, unless the firmware
	// refused to close them.
	std::vector<uint64_t> refused_handles; // file handles and timers not closed
	uint32_t refused_events = 0;
	for (const simfw::call_record &c : report.journal) {
		if (c.which == service::Close && c.status != EFI_SUCCESS)
			refused_handles.push_back(c.args[0]);
		refused_events += c.which == service::CloseEvent && c.status != EFI_SUCCESS;
	}
	for (uint64_t handle : open_file_handles(devices))
		if (std::find(refused_handles.begin(), refused_handles.end(), handle) == refused_handles.end())
			problem("a file handle left open (" + hex(handle) + ")");
	if (fw.open_events() > refused_events)
		problem("an event left open");

	if (r.handed) {
		const handoff &h = *r.handed;
		bool tree_held = false, kernel_held = false;
		for (const simfw::firmware::holding &p : all) {
			if (p.pool)
				continue;
			tree_held = tree_held || range{p.start, p.size}.holds(reinterpret_cast<uintptr_t>(h.tree));
			kernel_held = kernel_held || range{p.start, p.size}.holds(h.image_addr);
		}
		if (!tree_held || fdt_check_header(h.tree) != 0 || fdt_totalsize(h.tree) != h.tree_size)
			problem("the hand-off's tree is not a whole tree in held pages");
		else if (!tree_points_at_the_published_map(h.tree, fw.config_table(MEMORY_MAP_RECORD_GUID)))
			problem("the tree's \"/chosen\" does not describe the published memory map");
		if (!kernel_held)
			problem("the kernel address lies outside held pages");

		// Everything the stub holds at the hand-off is accounted for: the
		// published tables; the command line, the runtime-map buffer and
		// the reservation list (also when it was not published); the kernel
		// region (32 MiB from 0x5000 below the kernel's address), the new
		// tree's pages, the RAM disk its published location describes and a
		// tree loaded by "dtb="; and what the firmware refused to take back.
		std::vector<uint64_t> pools = published_tables(fw);
		for (const simfw::call_record &c : report.journal)
			if (c.which == service::SetVirtualAddressMap)
				pools.push_back(c.args[3]);
		std::vector<range> pages = refused;
		pages.push_back({h.image_addr - 0x5000u, 32u << 20});
		pages.push_back({reinterpret_cast<uintptr_t>(h.tree), new_tree_size});
		if (initrd)
			pages.push_back(*initrd);
		const std::vector<uint8_t> dtb = dtb_file(devices);
		for (const simfw::call_record &c : report.journal) {
			if (c.which != service::AllocatePages || c.status != EFI_SUCCESS || dtb.empty())
				continue;
			range taken = {c.out, c.args[2] * EFI_PAGE_SIZE};
			bool still_held = std::any_of(report.held.begin(), report.held.end(), [&](const auto &p) {
				return !p.pool && p.start <= taken.start && taken.start + taken.size <= p.start + p.size;
			});
			if (still_held && taken.size >= dtb.size() &&
			    std::memcmp(reinterpret_cast<const void *>(uintptr_t(c.out)), dtb.data(), dtb.size()) == 0)
				pages.push_back(taken);
		}
		const std::string command_line = command_line_of(offer);
		for (const simfw::firmware::holding &held : report.held) {
			bool accounted = held.pool ? std::find(pools.begin(), pools.end(), held.start) != pools.end() ||
							     may_stay_on_return(held, attempted, command_line) ||
							     std::any_of(refused.begin(), refused.end(),
									 [&](const range &k) { return k.start == held.start; })
						   : covered(held, pages);
			if (!accounted)
				problem(std::string(held.pool ? "a pool" : "pages") + " of " + std::to_string(held.size) +
					" bytes (type " + std::to_string(held.type) + ") at " + hex(held.start) +
					" held at the hand-off for no one");
		}
	} else {
		// The display table is the one table a returning boot withdraws
		// (and then frees): it stays only while the firmware refuses the
		// withdrawal.
		if (fw.config_table(DISPLAY_INFO_TABLE_GUID) != nullptr) {
			bool refused_withdrawal = false;
			for (const simfw::call_record &c : report.journal)
				refused_withdrawal = refused_withdrawal ||
						     (c.which == service::InstallConfigurationTable && c.args[1] == 0 &&
						      c.status != EFI_SUCCESS &&
						      std::memcmp(reinterpret_cast<const void *>(uintptr_t(c.args[0])),
								  &DISPLAY_INFO_TABLE_GUID, sizeof(EFI_GUID)) == 0);
			if (!refused_withdrawal)
				problem("the display table is still published after the boot returned");
		}
		// The tables of the steps that succeeded stay published: the
		// processor state, the event-log copy, the RAM disk's location, the
		// entropy seed and the reservation list.
		const EFI_GUID kept_tables[] = {CPU_STATE_RECORD_GUID, MEASUREMENT_LOG_TABLE_GUID,
						ORVIK_EFI_INITRD_MEDIA_GUID, ENTROPY_SEED_TABLE_GUID,
						RESERVATION_LIST_TABLE_GUID};
		for (const EFI_GUID &guid : kept_tables) {
			bool installed = false;
			for (const simfw::call_record &c : report.journal)
				installed = installed ||
					    (c.which == service::InstallConfigurationTable && c.args[1] != 0 &&
					     c.status == EFI_SUCCESS &&
					     std::memcmp(reinterpret_cast<const void *>(uintptr_t(c.args[0])), &guid,
							 sizeof(guid)) == 0);
			if (installed && fw.config_table(guid) == nullptr)
				problem("a table of a step that succeeded was withdrawn when the boot returned");
		}
		// What stays besides the published tables: the RAM disk that the
		// published initrd_location describes, for the kernel of a later
		// boot, and what the firmware refused to take back.
		std::vector<range> kept = refused;
		if (initrd)
			kept.push_back(*initrd);
		std::vector<uint64_t> tables = published_tables(fw);
		const std::string command_line = command_line_of(offer);
		for (const simfw::firmware::holding &h : report.held) {
			bool published = false;
			for (uint64_t table : tables)
				published = published || table == h.start;
			if (published || may_stay_on_return(h, attempted, command_line))
				continue;
			bool kept_by_firmware = false;
			for (const range &r : refused)
				kept_by_firmware = kept_by_firmware || (h.pool && r.start == h.start);
			if (kept_by_firmware || (!h.pool && covered(h, kept)))
				continue;
			char text[128];
			std::snprintf(text, sizeof(text), "%s of %" PRIu64 " bytes (type %u) at 0x%" PRIx64
				      " left behind by a boot that returned", h.pool ? "a pool" : "pages", h.size,
				      unsigned(h.type), h.start);
			problem(text);
		}
	}
	return report;
}

holdings_by_type by_type(const std::vector<simfw::firmware::holding> &held)
{
	holdings_by_type t;
	for (const simfw::firmware::holding &h : held) {
		if (h.pool)
			t.pools[h.type]++;
		else
			t.page_bytes[h.type] += h.size;
	}
	return t;
}

// A boot that goes on holds no more than the good boot did, apart from what
// the firmware refused to take back.
void compare_with_good(run_report &run, const holdings_by_type &good, const std::vector<fault> &faults)
{
	uint32_t refused_pools = 0;
	uint64_t refused_bytes = 0;
	for (const fault &f : faults) {
		refused_pools += f.call.which == service::FreePool;
		if (f.call.which == service::FreePages)
			refused_bytes += f.call.args[1] * EFI_PAGE_SIZE;
	}
	holdings_by_type held = by_type(run.held);
	for (const auto &[type, count] : held.pools) {
		uint32_t had = good.pools.count(type) ? good.pools.at(type) : 0;
		if (count > had + refused_pools)
			run.problems.push_back("more pools of type " + std::to_string(type) + " than the good boot holds");
	}
	for (const auto &[type, bytes] : held.page_bytes) {
		uint64_t had = good.page_bytes.count(type) ? good.page_bytes.at(type) : 0;
		if (bytes > had + refused_bytes)
			run.problems.push_back("more pages of type " + std::to_string(type) + " than the good boot holds");
	}
}

struct sweep_figures {
	size_t calls = 0;   // firmware calls of the good run
	uint32_t runs = 0;  // runs with failing calls or a null interface
	uint32_t null_interface_runs = 0; // of them, runs with a look-up answered by a null interface
	uint32_t handed = 0;
	uint32_t returned = 0;
	uint32_t problems = 0;
	std::map<std::string, uint32_t> per_service;
};

// Runs the road with faults, checks it, and counts it into the figures.
run_report checked_run(firmware_kind kind, const std::vector<fault> &faults, const holdings_by_type &good,
		       size_t good_calls, sweep_figures &figures)
{
	run_report run = run_once(kind, faults);
	figures.runs++;
	figures.null_interface_runs +=
		std::any_of(faults.begin(), faults.end(), [](const fault &f) { return f.null_interface; });
	if (run.result.handed) {
		figures.handed++;
		compare_with_good(run, good, faults);
	} else {
		figures.returned++;
	}
	for (const std::string &p : run.problems) {
		figures.problems++;
		ADD_FAILURE() << describe(faults, good_calls) << ": " << p;
	}
	return run;
}

// The good run of a firmware, checked; its calls are what the sweep fails.
run_report good_run(firmware_kind kind, sweep_figures &figures)
{
	run_report good = run_once(kind, {});
	for (const std::string &p : good.problems)
		ADD_FAILURE() << "good run: " << p;
	EXPECT_TRUE(good.result.handed.has_value()) << "the good run returned " << status_name(good.result.returned);
	figures.calls = good.journal.size();
	if (std::getenv("ORVIK_SWEEP_JOURNAL") != nullptr)
		for (const simfw::firmware::holding &h : good.held)
			std::printf("%s holds %s 0x%" PRIx64 " size %" PRIu64 " type %u\n", kind_name(kind),
				    h.pool ? "pool" : "pages", h.start, h.size, unsigned(h.type));
	if (std::getenv("ORVIK_SWEEP_JOURNAL") != nullptr)
		for (size_t i = 0; i < good.journal.size(); i++)
			std::printf("%s call %zu: %s 0x%" PRIx64 " 0x%" PRIx64 " -> %s (from 0x%" PRIx64 ")\n",
				    kind_name(kind), i + 1, simfw::service_name(good.journal[i].which),
				    good.journal[i].args[0], good.journal[i].args[1],
				    status_name(good.journal[i].status).c_str(), good.journal[i].caller);
	for (const simfw::call_record &c : good.journal)
		figures.per_service[simfw::service_name(c.which)]++;
	return good;
}

// Prints a sweep's figures and records its calls and runs in the test's
// report.
void report_figures(const std::string &name, const sweep_figures &f)
{
	::testing::Test::RecordProperty("calls", int(f.calls));
	::testing::Test::RecordProperty("runs", int(f.runs));
	std::printf("fault sweep, %s: %zu firmware calls in the good run", name.c_str(), f.calls);
	for (const auto &[service, count] : f.per_service)
		std::printf(", %s %u", service.c_str(), count);
	std::printf("\nfault sweep, %s: %u runs with failing calls, %u with a look-up answered by a null "
		    "interface: %u ended in the hand-off, %u returned to the firmware; %u problems\n",
		    name.c_str(), f.runs - f.null_interface_runs, f.null_interface_runs, f.handed, f.returned,
		    f.problems);
}

// Each call of the good run fails in turn, and each of its look-ups is
// answered in turn with a null interface.
sweep_figures sweep_single(firmware_kind kind)
{
	sweep_figures figures;
	run_report good = good_run(kind, figures);
	holdings_by_type good_held = by_type(good.held);
	for (size_t k = 0; k < good.journal.size(); k++) {
		for (EFI_STATUS status : failures_of(good.journal[k]))
			checked_run(kind, {fault_at(good.journal, k, status)}, good_held, good.journal.size(), figures);
		if (simfw::hands_back_interface(good.journal[k].which))
			checked_run(kind, {null_interface_at(good.journal, k)}, good_held, good.journal.size(),
				    figures);
	}
	return figures;
}

TEST(fault_sweep, every_failing_call_of_a_booting_firmware_ends_in_the_hand_off_or_a_clean_return)
{
	sweep_figures figures = sweep_single(firmware_kind::booting);
	report_figures(kind_name(firmware_kind::booting), figures);
	// The road makes firmware calls at every step up to the exit, the
	// new inputs' and devices' included.
	EXPECT_EQ(figures.per_service["ExitBootServices"], 1u);
	EXPECT_EQ(figures.per_service["SetVirtualAddressMap"], 1u);
	EXPECT_EQ(figures.per_service["LoadFile"], 2u);
	EXPECT_EQ(figures.per_service["GetRNG"], 1u);
	EXPECT_EQ(figures.per_service["SetMode"], 1u);
	EXPECT_EQ(figures.per_service["Pci.Write"], 1u);
	EXPECT_EQ(figures.per_service["DisconnectController"], 1u);
	EXPECT_EQ(figures.per_service["SetVariable"], 1u);
}

TEST(fault_sweep, every_failing_call_on_the_retry_after_a_stale_map_key_ends_well_too)
{
	sweep_figures figures = sweep_single(firmware_kind::stale_key);
	report_figures(kind_name(firmware_kind::stale_key), figures);
	EXPECT_EQ(figures.per_service["ExitBootServices"], 2u);
}

TEST(fault_sweep, every_failing_call_of_a_bare_firmware_ends_well_too)
{
	sweep_figures figures = sweep_single(firmware_kind::bare);
	report_figures(kind_name(firmware_kind::bare), figures);
	EXPECT_EQ(figures.per_service["SetVirtualAddressMap"], 0u);
	EXPECT_EQ(figures.per_service["HashLogExtendEvent"], 0u);
}

TEST(fault_sweep, every_failing_call_of_a_firmware_with_files_on_the_command_line_ends_well_too)
{
	sweep_figures figures = sweep_single(firmware_kind::files);
	report_figures(kind_name(firmware_kind::files), figures);
	// Both ways of opening a volume, three files, the mode list's key wait.
	EXPECT_EQ(figures.per_service["ConvertTextToDevicePath"], 3u);
	EXPECT_EQ(figures.per_service["OpenVolume"], 3u);
	EXPECT_EQ(figures.per_service["Read"], 3u);
	EXPECT_EQ(figures.per_service["ReadKeyStroke"], 1u);
	EXPECT_EQ(figures.per_service["LoadFile"], 0u);
}

// Each call of the good run fails, and then, in turn, each call that the
// run makes after it: the failure paths' own calls (withdrawals, releases,
// messages) fail too. One test per firmware, so that they run side by side.
class second_failure : public ::testing::TestWithParam<firmware_kind> {};

TEST_P(second_failure, on_the_path_of_the_first_ends_well_too)
{
	firmware_kind kind = GetParam();
	sweep_figures figures;
	run_report good = good_run(kind, figures);
	holdings_by_type good_held = by_type(good.held);
	for (size_t k = 0; k < good.journal.size(); k++) {
		for (EFI_STATUS status : failures_of(good.journal[k])) {
			fault first = fault_at(good.journal, k, status);
			run_report once = checked_run(kind, {first}, good_held, good.journal.size(), figures);
			for (size_t j = k + 1; j < once.journal.size(); j++)
				for (EFI_STATUS second : failures_of(once.journal[j]))
					checked_run(kind, {first, fault_at(once.journal, j, second)}, good_held,
						    good.journal.size(), figures);
		}
	}
	report_figures(std::string(kind_name(kind)) + ", two failing calls", figures);
}

INSTANTIATE_TEST_SUITE_P(firmwares, second_failure,
			 ::testing::Values(firmware_kind::booting, firmware_kind::stale_key, firmware_kind::bare,
					   firmware_kind::files),
			 [](const ::testing::TestParamInfo<firmware_kind> &info) {
				 std::string name = kind_name(info.param);
				 for (char &c : name)
					 if (c == ' ')
						 c = '_';
				 return name;
			 });

// After every sweep of the process: how many call sites of the stub were
// reached and failed, how many of the look-up sites reached were answered
// with a null interface, and with ORVIK_SWEEP_SITES set in the environment
// their addresses, for addr2line.
class site_report : public ::testing::Environment {
public:
	void TearDown() override
	{
		if (reached_sites().empty())
			return;
		size_t look_ups = std::count_if(reached_sites().begin(), reached_sites().end(),
						[](const auto &site) { return simfw::hands_back_interface(site.second); });
		std::printf("fault sweep: %zu call sites of the stub reached, %zu failed; %zu look-up sites "
			    "reached, %zu answered with a null interface\n",
			    reached_sites().size(), failed_sites().size(), look_ups, null_interface_sites().size());
		if (std::getenv("ORVIK_SWEEP_SITES") == nullptr)
			return;
		for (const auto &[address, which] : reached_sites())
			std::printf("fault sweep site 0x%" PRIx64 " %s %s%s\n", address, simfw::service_name(which),
				    failed_sites().count(address) ? "failed" : "reached",
				    null_interface_sites().count(address) ? ", null interface" : "");
	}
};

const ::testing::Environment *const site_report_environment =
	::testing::AddGlobalTestEnvironment(new site_report);

} // namespace
} // namespace sweep
