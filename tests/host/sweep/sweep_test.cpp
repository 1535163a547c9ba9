// The fault-injection sweep: the whole UEFI road runs once on a firmware that
// offers what a real one does, and the firmware calls of that good run are
// counted. Then each call in turn fails, with the status that matters at its
// call sites, in a run of its own, and every run must end well: in the
// hand-off, or back at the firmware with a failure status; with the firmware
// holding only what is meant to stay; with no configuration table pointing
// at freed memory and nothing freed while published; and after a successful
// ExitBootServices with no call but the runtime services'. The sweep walks
// whatever calls the good run makes, so the steps that later work adds to
// the road are swept as soon as the firmware offers what they need.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "road.h"

namespace sweep {
namespace {

using simfw::service;

// The statuses a failing call gives: the one that matters at its call sites.
std::vector<EFI_STATUS> failures_of(const simfw::call_record &call)
{
	switch (call.which) {
	case service::AllocatePages:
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
	case service::LocateProtocol:
	case service::LocateDevicePath:
	case service::GetVariable:
		return {EFI_NOT_FOUND};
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

std::string status_name(EFI_STATUS status)
{
	char text[32];
	std::snprintf(text, sizeof(text), "0x%" PRIx32, uint32_t(status));
	return text;
}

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

// One run of the road with at most one failing call.
struct run_report {
	road_result result;
	std::vector<simfw::call_record> journal;
	bool exited = false;
	size_t exit_index = 0;
	std::vector<simfw::firmware::holding> held; // the stub's, not the firmware's own
	std::vector<std::string> problems;
};

// The failing call: its place in the good run's journal and its status.
struct fault {
	size_t index;
	EFI_STATUS status;
};

// Pools the stub leaves allocated when the boot returns to the firmware: the
// command line once it has been fetched and parsed (the boot then logs
// "Booting Orvik Kernel..."), and the empty reservation list, which stays
// allocated also when its publication fails. Every published table stays
// too. attempted: every text the stub wrote or tried to write.
bool may_stay_on_return(const simfw::firmware::holding &h, const std::string &attempted)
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

run_report run_once(const std::vector<simfw::call_record> *good, std::optional<fault> failing)
{
	run_report report;
	simfw::firmware fw;
	EFI_HANDLE image = offer_booting_firmware(fw);
	std::vector<simfw::firmware::holding> firmware_own = fw.holdings();

	std::optional<range> refused; // what the failing call did not give back
	if (failing) {
		const simfw::call_record &call = (*good)[failing->index];
		uint32_t nth = 0;
		for (size_t i = 0; i <= failing->index; i++)
			nth += (*good)[i].which == call.which;
		fw.fail_call(call.which, nth, failing->status);
		if (call.which == service::FreePool)
			refused = range{call.args[0], 1};
		if (call.which == service::FreePages)
			refused = range{call.args[0], call.args[1] * EFI_PAGE_SIZE};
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
	for (const simfw::firmware::holding &h : fw.holdings()) {
		bool own = false;
		for (const simfw::firmware::holding &f : firmware_own)
			own = own || (f.pool && h.pool && f.start == h.start);
		if (!own)
			report.held.push_back(h);
	}

	auto problem = [&](const std::string &text) { report.problems.push_back(text); };
	const road_result &r = report.result;

	if (failing && report.journal.size() > failing->index) {
		const simfw::call_record &made = report.journal[failing->index];
		if (made.which != (*good)[failing->index].which || made.status != failing->status)
			problem("the run did not repeat the good run up to the failing call");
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

	// Every configuration table points at memory that is still held.
	std::vector<simfw::firmware::holding> all = fw.holdings();
	for (uint64_t table : published_tables(fw)) {
		bool held = false;
		for (const simfw::firmware::holding &h : all)
			held = held || range{h.start, std::max<uint64_t>(h.size, 1)}.holds(table);
		if (!held)
			problem("a configuration table points at freed memory (" + status_name(uint32_t(table)) + ")");
	}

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
		if (!kernel_held)
			problem("the kernel address lies outside held pages");
	} else {
		std::vector<uint64_t> tables = published_tables(fw);
		for (const simfw::firmware::holding &h : report.held) {
			bool published = false;
			for (uint64_t table : tables)
				published = published || table == h.start;
			if (published || may_stay_on_return(h, attempted))
				continue;
			if (refused && (h.pool ? refused->start == h.start
					       : refused->start <= h.start &&
							 h.start + h.size <= refused->start + refused->size))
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

TEST(fault_sweep, every_failing_firmware_call_of_the_road_ends_in_the_hand_off_or_a_clean_return)
{
	run_report good = run_once(nullptr, std::nullopt);
	for (const std::string &p : good.problems)
		ADD_FAILURE() << "good run: " << p;
	ASSERT_TRUE(good.result.handed.has_value()) << "the good run returned " << status_name(good.result.returned);
	const std::vector<simfw::call_record> &calls = good.journal;
	holdings_by_type good_held = by_type(good.held);

	std::map<std::string, uint32_t> per_service;
	for (const simfw::call_record &c : calls)
		per_service[simfw::service_name(c.which)]++;

	uint32_t faults = 0, handed = 0, returned = 0, problems = 0;
	for (size_t k = 0; k < calls.size(); k++) {
		for (EFI_STATUS status : failures_of(calls[k])) {
			faults++;
			run_report run = run_once(&calls, fault{k, status});
			if (run.result.handed) {
				handed++;
				// A boot that goes on holds no more than the good boot
				// did, apart from what the firmware refused to take back.
				holdings_by_type held = by_type(run.held);
				bool refused = calls[k].which == service::FreePool || calls[k].which == service::FreePages;
				for (const auto &[type, count] : held.pools)
					if (count > good_held.pools[type] + (refused ? 1 : 0))
						run.problems.push_back("more pools of type " + std::to_string(type) +
								       " than the good boot holds");
				for (const auto &[type, bytes] : held.page_bytes)
					if (bytes > good_held.page_bytes[type] &&
					    !(calls[k].which == service::FreePages &&
					      bytes <= good_held.page_bytes[type] + calls[k].args[1] * EFI_PAGE_SIZE))
						run.problems.push_back("more pages of type " + std::to_string(type) +
								       " than the good boot holds");
			} else {
				returned++;
			}
			for (const std::string &p : run.problems) {
				problems++;
				ADD_FAILURE() << "call " << k + 1 << " of " << calls.size() << ", "
					      << simfw::service_name(calls[k].which) << " failing with "
					      << status_name(status) << ": " << p;
			}
		}
	}

	std::printf("fault sweep: %zu firmware calls in the good run", calls.size());
	for (const auto &[name, count] : per_service)
		std::printf(", %s %u", name.c_str(), count);
	std::printf("\nfault sweep: %u failing calls injected: %u ended in the hand-off, %u returned to the "
		    "firmware; %u problems\n",
		    faults, handed, returned, problems);
	RecordProperty("calls", int(calls.size()));
	RecordProperty("faults", int(faults));
	// The road makes firmware calls at every step up to the exit.
	EXPECT_GT(per_service["ExitBootServices"], 0u);
	EXPECT_GT(per_service["SetVirtualAddressMap"], 0u);
}

} // namespace
} // namespace sweep
