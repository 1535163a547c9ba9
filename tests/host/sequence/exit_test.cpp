// Leaving boot services: the published memory-map record, the exit callback
// and ExitBootServices with its one retry; and the device-tree step's
// callback, which patches the tree's placeholders.
#include <libfdt.h>

#include <cstring>

#include "fixture.h"
#include "options.h"
#include "tree_exit.h"

namespace tree_exit_test {
namespace {

using simfw::service;

// What a test callback saw, and the results it gives, run by run.
struct callback_log {
	std::vector<memory_map_record *> records;
	std::vector<uint32_t> map_sizes;
	std::vector<uint32_t> map_keys;
	std::deque<EFI_STATUS> results;
};

// The sizes and keys are copied out at once: a retry refills the same record, so reading them
// through the pointers afterwards would give the last run's values twice.
EFI_STATUS logging_callback(memory_map_record *record, void *context)
{
	callback_log &log = *static_cast<callback_log *>(context);
	log.records.push_back(record);
	log.map_sizes.push_back(record->memory_map_size);
	log.map_keys.push_back(record->map_key);
	// With no results queued each run succeeds, so a test lists results only up to the run that
	// matters.
	if (log.results.empty())
		return EFI_SUCCESS;
	EFI_STATUS status = log.results.front();
	log.results.pop_front();
	return status;
}

// The log is the callback's context. It is a member, so it can be read after leave() has returned.
class leaving : public firmware_test {
public:
	callback_log log;
	EFI_STATUS leave() { return leave_boot_services(image_handle, &log, logging_callback); }
};

TEST_F(leaving, an_accepted_key_runs_the_callback_once)
{
	EXPECT_EQ(leave(), EFI_SUCCESS);
	memory_map_record *record = published_record();
	ASSERT_NE(record, nullptr);
	EXPECT_TRUE(fw.is_live_pool(record));
	EXPECT_EQ(fw.pool_type(record), EfiACPIReclaimMemory);
	EXPECT_EQ(log.records, std::vector<memory_map_record *>{record});
	// The key used for the exit is the one in the record, which belongs to the map that the
	// callback saw.
	EXPECT_EQ(exit_keys, std::vector<UINTN>{record->map_key});
	// The probe and the fill: no second read of the map.
	EXPECT_EQ(fw.calls(service::GetMemoryMap), 2u);
	// Without opt_disable_early_pci_dma no handle is looked up.
	EXPECT_EQ(fw.calls(service::LocateHandle), 0u);
}

TEST_F(leaving, a_stale_key_refills_the_same_record_and_runs_the_callback_again)
{
	// The map changes at the first exit attempt. The key from the fill is then stale, and the
	// firmware rejects it.
	change_map_before = {1};
	EXPECT_EQ(leave(), EFI_SUCCESS);
	memory_map_record *record = published_record();
	ASSERT_NE(record, nullptr);
	ASSERT_EQ(log.records.size(), 2u);
	EXPECT_EQ(log.records[0], record);
	EXPECT_EQ(log.records[1], record);
	// The second run sees the refilled map, which the firmware changed.
	EXPECT_NE(log.map_keys[1], log.map_keys[0]);
	EXPECT_EQ(log.map_keys[1], fw.map_key());
	// Descriptors lie 48 bytes apart, more than the 40 of the structure itself, so a size or an
	// index taken from sizeof would be wrong.
	EXPECT_EQ(log.map_sizes[1], fw.memory_map().size() * 48);
	EXPECT_NE(log.map_sizes[1], log.map_sizes[0]);
	EXPECT_EQ(exit_keys, (std::vector<UINTN>{log.map_keys[0], log.map_keys[1]}));
	std::vector<simfw::call_record> reads = fw.calls_of(service::GetMemoryMap);
	// The reads are the probe for the size, the fill and the refill.
	ASSERT_EQ(reads.size(), 3u);
	// The refill offers the full capacity, not the size of the first map, because the map may have
	// grown in between. It writes to the same descriptors, so the address already published stays
	// right and no new pool is needed, which would change the map once more.
	EXPECT_EQ(reads[2].args[0], record->capacity);
	EXPECT_EQ(reads[2].args[1], reinterpret_cast<uintptr_t>(record->descriptors));
	// The refilled record describes the firmware's map as it is now.
	std::vector<EFI_MEMORY_DESCRIPTOR> now = fw.memory_map();
	std::vector<EFI_MEMORY_DESCRIPTOR> published = descriptors_of(record);
	ASSERT_EQ(published.size(), now.size());
	for (size_t i = 0; i < now.size(); i++) {
		EXPECT_EQ(published[i].PhysicalStart, now[i].PhysicalStart);
		EXPECT_EQ(published[i].NumberOfPages, now[i].NumberOfPages);
	}
}

// One way to fail and how far the sequence must get before it stops. Results left empty mean that
// the step behaves normally.
struct exit_failure {
	const char *name;
	// Injected into the firmware: service, its nth call, status.
	std::vector<std::tuple<service, uint32_t, EFI_STATUS>> injections;
	std::deque<EFI_STATUS> exit_results;
	std::deque<EFI_STATUS> callback_results;
	EFI_STATUS returned;
	size_t callback_runs;
	size_t exits;
	// After an exit attempt UEFI lets a loader call memory services only, so the record can no
	// longer be withdrawn from the configuration tables and has to stay allocated too. Before the
	// first attempt it is withdrawn and freed.
	bool record_kept; // allocated and published
};

// GetMemoryMap call 1 is the probe, 2 the fill and 3 the refill. The probe is meant to fail for
// want of room, so its success is turned into EFI_LOAD_ERROR. EFI_INVALID_PARAMETER from the exit
// means a stale key and earns the one retry; EFI_DEVICE_ERROR ends the sequence at once. For
// example, a rejected key and then a failing second callback give two callback runs but one exit.
const exit_failure exit_failures[] = {
	{"probe succeeds", {{service::GetMemoryMap, 1, EFI_SUCCESS}}, {}, {}, EFI_LOAD_ERROR, 0, 0,
	 false},
	{"record refused", {{service::AllocatePool, 1, EFI_OUT_OF_RESOURCES}}, {}, {},
	 EFI_OUT_OF_RESOURCES, 0, 0, false},
	{"publication refused", {{service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES}}, {},
	 {}, EFI_OUT_OF_RESOURCES, 0, 0, false},
	{"fill fails", {{service::GetMemoryMap, 2, EFI_BUFFER_TOO_SMALL}}, {}, {},
	 EFI_BUFFER_TOO_SMALL, 0, 0, false},
	{"first callback run fails", {}, {}, {EFI_LOAD_ERROR}, EFI_LOAD_ERROR, 1, 0, false},
	{"first exit fails otherwise", {}, {EFI_DEVICE_ERROR}, {}, EFI_DEVICE_ERROR, 1, 1, true},
	{"refill fails", {{service::GetMemoryMap, 3, EFI_BUFFER_TOO_SMALL}},
	 {EFI_INVALID_PARAMETER}, {}, EFI_BUFFER_TOO_SMALL, 1, 1, true},
	{"second callback run fails", {}, {EFI_INVALID_PARAMETER}, {EFI_SUCCESS, EFI_LOAD_ERROR},
	 EFI_LOAD_ERROR, 2, 1, true},
	{"key rejected twice: no third attempt", {},
	 {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER}, {}, EFI_INVALID_PARAMETER, 2, 2, true},
	{"second exit fails otherwise", {}, {EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR}, {},
	 EFI_DEVICE_ERROR, 2, 2, true},
};

class leaving_fails : public leaving, public ::testing::WithParamInterface<exit_failure> {};

TEST_P(leaving_fails, returns_the_status_and_keeps_the_record_only_after_an_exit_attempt)
{
	const exit_failure &f = GetParam();
	// The injections are in place before leave() starts, and their counts run over the calls that
	// it makes.
	for (const auto &[which, nth, status] : f.injections)
		fw.fail_call(which, nth, status);
	exit_results = f.exit_results;
	log.results = f.callback_results;

	EXPECT_EQ(leave(), f.returned);
	EXPECT_EQ(log.records.size(), f.callback_runs);
	EXPECT_EQ(exit_keys.size(), f.exits);
	memory_map_record *record = published_record();
	if (f.record_kept) {
		ASSERT_NE(record, nullptr);
		EXPECT_TRUE(fw.is_live_pool(record));
		EXPECT_EQ(fw.outstanding_pools(), baseline_pools + 1);
	} else {
		// Published and allocated are checked together: a record that was freed but still
		// published, or withdrawn but leaked, fails here.
		EXPECT_EQ(record, nullptr);
		EXPECT_EQ(fw.outstanding_pools(), baseline_pools);
	}
	// A failure is reported by the status alone; nothing is printed.
	EXPECT_EQ(console_lines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(rows, leaving_fails, ::testing::ValuesIn(exit_failures),
			 [](const ::testing::TestParamInfo<exit_failure> &info) {
				 std::string name = info.param.name;
				 // Test names may hold letters, digits and underscores only, so "fill fails"
				 // becomes "fill_fails". The cast is needed because isalnum is undefined for a
				 // negative char.
				 for (char &c : name)
					 if (!isalnum(static_cast<unsigned char>(c)))
						 c = '_';
				 return name;
			 });

TEST_F(leaving, a_failed_first_callback_unpublishes_before_it_frees)
{
	log.results = {EFI_LOAD_ERROR};
	leave();
	// The last two calls in the journal are the clean-up. In the other order the configuration
	// table would point at freed memory for a moment.
	std::vector<simfw::call_record> tail(fw.journal().end() - 2, fw.journal().end());
	EXPECT_EQ(tail[0].which, service::InstallConfigurationTable);
	// A null table pointer removes the entry.
	EXPECT_EQ(tail[0].args[1], 0u);
	EXPECT_EQ(tail[1].which, service::FreePool);
	EXPECT_EQ(tail[1].args[0], reinterpret_cast<uintptr_t>(log.records[0]));
}

TEST_F(leaving, a_failed_first_callback_keeps_a_record_that_could_not_be_withdrawn)
{
	log.results = {EFI_LOAD_ERROR};
	// The first call publishes the record and the second would withdraw it. When the second fails
	// the record must stay allocated, and the caller still gets the callback's own status, not
	// that of the clean-up.
	fw.fail_call(service::InstallConfigurationTable, 2, EFI_DEVICE_ERROR);
	EXPECT_EQ(leave(), EFI_LOAD_ERROR);
	memory_map_record *record = published_record();
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record, log.records.at(0));
	EXPECT_TRUE(fw.is_live_pool(record));
	EXPECT_EQ(fw.outstanding_pools(), baseline_pools + 1);
	EXPECT_EQ(fw.calls(service::FreePool), 0u);
	EXPECT_TRUE(exit_keys.empty());
}

// The device-tree step's callback on a real record and tree.
class final_map : public firmware_test {
public:
	memory_map_record *record = nullptr;
	exit_callback_context context = {};
	std::vector<uint8_t> tree = std::vector<uint8_t>(new_tree_size);
	std::vector<uint8_t> copy;

	void SetUp() override
	{
		firmware_test::SetUp();
		add_runtime_region(0x48000000, 1024);
		ASSERT_EQ(fetch_memory_map(&record, true), EFI_SUCCESS);
		// As large as the whole map, so the copy has room even if each descriptor were a runtime
		// one.
		copy.resize(record->memory_map_size);
		context.runtime_copy = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(copy.data());
		context.runtime_copy_size = copy.size();
		context.new_tree = tree.data();
	}
};

TEST_F(final_map, patches_the_placeholders_with_the_record)
{
	ASSERT_TRUE(construct_new_tree(tree.data(), nullptr, 0, "root=/dev/vda", 0x40001000));
	uint32_t size_before = fdt_totalsize(tree.data());
	// A wrong count to begin with: it must be set afresh on each run, since a retry calls the
	// callback again with the same context.
	context.runtime_copy_count = 99;
	ASSERT_EQ(record_final_memory_map(record, &context), EFI_SUCCESS);

	EXPECT_EQ(context.map_record, record);
	// The tree gets the address 24 bytes into the record, not that of the record itself.
	EXPECT_EQ(be64(*property(tree.data(), "/chosen", "orvik,uefi-mmap-start")),
		  reinterpret_cast<uintptr_t>(record) + 24);
	EXPECT_EQ(be32(*property(tree.data(), "/chosen", "orvik,uefi-mmap-size")),
		  record->memory_map_size);
	// Size and capacity differ here, so the check above could not pass if the capacity had been
	// written.
	EXPECT_NE(record->memory_map_size, record->capacity);
	EXPECT_EQ(be32(*property(tree.data(), "/chosen", "orvik,uefi-mmap-desc-size")), 48u);
	EXPECT_EQ(be32(*property(tree.data(), "/chosen", "orvik,uefi-mmap-desc-ver")),
		  EFI_MEMORY_DESCRIPTOR_VERSION);
	// The values are replaced in place. The tree was packed when it was built and has no room to
	// grow.
	EXPECT_EQ(fdt_totalsize(tree.data()), size_before);

	// The firmware's runtime page and the region added here.
	EXPECT_EQ(context.runtime_copy_count, 2u);
	for (const EFI_MEMORY_DESCRIPTOR &d : descriptors_of(record)) {
		if (d.Attribute & EFI_MEMORY_RUNTIME) {
			// Runtime regions have been given virtual addresses in the record too, not just in the
			// copy.
			EXPECT_GE(d.VirtualStart, 0x20000000u);
		}
	}
}

TEST_F(final_map, a_tree_without_chosen_is_an_error)
{
	// A valid tree that holds nothing but its root, so the lookup of "/chosen" is what fails.
	ASSERT_EQ(fdt_create_empty_tree(tree.data(), tree.size()), 0);
	EXPECT_EQ(record_final_memory_map(record, &context), EFI_LOAD_ERROR);
}

TEST_F(final_map, stops_at_the_first_placeholder_that_does_not_fit)
{
	tree_spec spec;
	spec.chosen = true;
	// The third placeholder has eight bytes where a four-byte value belongs, and a replacement in
	// place needs equal lengths. The others have the right size, so the failure can come from that
	// one alone.
	spec.chosen_properties = {{"orvik,uefi-mmap-start", std::vector<uint8_t>(8, 0xff)},
				  {"orvik,uefi-mmap-size", std::vector<uint8_t>(4, 0xff)},
				  {"orvik,uefi-mmap-desc-size", std::vector<uint8_t>(8, 0xff)},
				  {"orvik,uefi-mmap-desc-ver", std::vector<uint8_t>(4, 0xff)}};
	std::vector<uint8_t> source = make_tree(spec);
	ASSERT_EQ(fdt_open_into(source.data(), tree.data(), tree.size()), 0);
	EXPECT_EQ(record_final_memory_map(record, &context), EFI_LOAD_ERROR);
	// There is no rollback: what was patched before the failure stays, and the placeholders from
	// the failing one on keep their ones.
	EXPECT_EQ(be32(*property(tree.data(), "/chosen", "orvik,uefi-mmap-size")),
		  record->memory_map_size);
	EXPECT_EQ(property(tree.data(), "/chosen", "orvik,uefi-mmap-desc-size"),
		  std::vector<uint8_t>(8, 0xff));
	EXPECT_EQ(property(tree.data(), "/chosen", "orvik,uefi-mmap-desc-ver"),
		  std::vector<uint8_t>(4, 0xff));
}

} // namespace
} // namespace tree_exit_test
