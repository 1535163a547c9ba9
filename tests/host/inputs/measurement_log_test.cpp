// The TPM event-log copy: both formats, the event-size rule, the
// final-events size, every failure row, and the bounds of the walks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "console.h"
#include "input_tables.h"
#include "simfw.h"
#include "tcg2.h"

using simfw::service;
using simfw::tcg2_device;
using bytes = std::vector<uint8_t>;
using algorithms = std::vector<std::pair<uint16_t, uint16_t>>;

namespace {

const EFI_GUID final_events_guid = EFI_TCG2_FINAL_EVENTS_TABLE_GUID;
constexpr uint64_t whole_space = uint64_t(1) << 32;
const algorithms sha1_sha256 = {{simfw::tpm_alg_sha1, 20}, {simfw::tpm_alg_sha256, 32}};

bytes operator+(bytes a, const bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// A crypto-agile event with both digests of sha1_sha256.
bytes agile_event(uint32_t pcr, uint32_t type, uint32_t data_size)
{
	return simfw::tcg_pcr_event2(pcr, type, sha1_sha256, bytes(data_size, 0x44));
}

// A crypto-agile log: the opening event, two events, and a last event of 82
// bytes (two digests, 10 bytes of data).
struct agile_log {
	bytes opening = simfw::opening_event(sha1_sha256, 3);
	bytes middle = agile_event(0, 1, 7) + agile_event(7, 0x80000001, 30);
	bytes last = agile_event(4, 5, 10);
	bytes all() const { return opening + middle + last; }
	uint32_t last_offset() const { return uint32_t(opening.size() + middle.size()); }
};

class measurement_log : public ::testing::Test {
protected:
	measurement_log() { message_threshold = 7; }
	std::unique_ptr<simfw::firmware> fw = std::make_unique<simfw::firmware>();
	// A new firmware for the next row of a table.
	void reset()
	{
		fw.reset();
		fw = std::make_unique<simfw::firmware>();
	}

	const measurement_log_table *table() const
	{
		return static_cast<const measurement_log_table *>(fw->config_table(MEASUREMENT_LOG_TABLE_GUID));
	}
	// Installs a final-events table of those bytes.
	void publish_final_events(const bytes &content)
	{
		void *copy = fw->allocate_pool(EfiBootServicesData, content.size());
		std::memcpy(copy, content.data(), content.size());
		fw->install_config_table(final_events_guid, copy);
	}
	// The table installed, checked for its fixed parts: pool type, zero tail.
	void expect_table(uint32_t log_size, uint32_t final_events_size, uint8_t format, const uint8_t *log)
	{
		const measurement_log_table *t = table();
		ASSERT_NE(t, nullptr);
		EXPECT_TRUE(fw->is_live_pool(t));
		EXPECT_EQ(fw->pool_type(t), EfiACPIReclaimMemory);
		EXPECT_EQ(t->log_size, log_size);
		EXPECT_EQ(t->final_events_size, final_events_size);
		EXPECT_EQ(t->log_format, format);
		if (log_size != 0) {
			EXPECT_EQ(std::memcmp(t->log_bytes, log, log_size), 0);
		}
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(t->log_bytes[log_size + i], 0) << "tail byte " << i;
		auto allocations = fw->calls_of(service::AllocatePool);
		ASSERT_EQ(allocations.size(), 1u);
		EXPECT_EQ(allocations[0].args[1], log_size + 12u);
		EXPECT_EQ(fw->console_text(), "");
	}
};

TEST_F(measurement_log, without_a_tcg2_protocol_nothing_is_done_or_printed)
{
	uint32_t pools = fw->outstanding_pools();
	install_measurement_log_table();
	EXPECT_EQ(table(), nullptr);
	EXPECT_EQ(fw->calls(service::LocateProtocol), 1u);
	EXPECT_EQ(fw->calls(service::AllocatePool), 0u);
	EXPECT_EQ(fw->outstanding_pools(), pools);
	EXPECT_EQ(fw->console_text(), "");
}

TEST_F(measurement_log, a_crypto_agile_log_is_copied_with_its_last_event)
{
	tcg2_device tpm(*fw);
	agile_log log;
	ASSERT_EQ(log.last.size(), 82u); // 12 + (2 + 20) + (2 + 32) + 4 + 10
	uint32_t at = tpm.serve_log(2, log.all(), log.last_offset());
	tpm.serve_log(1, simfw::tcg_pcr_event(0, 3, 0, bytes(40)), 0); // never asked
	install_measurement_log_table();
	EXPECT_EQ(tpm.formats_asked, std::vector<uint32_t>{2});
	expect_table(uint32_t(log.all().size()), 0, 2, reinterpret_cast<const uint8_t *>(uintptr_t(at)));
}

TEST_F(measurement_log, a_tcg_1_2_log_is_taken_when_the_crypto_agile_one_is_not_served)
{
	struct row {
		const char *name;
		simfw::event_log_answer agile;
	};
	for (const row &r : {row{"format 2 fails", {EFI_INVALID_PARAMETER}},
			     row{"format 2 at location 0", {EFI_SUCCESS, 0, 0x40001000}},
			     row{"format 2 above 4 GiB, low bits 0", {EFI_SUCCESS, 0x100000000ull, 0}}}) {
		SCOPED_TRACE(r.name);
		reset();
		tcg2_device tpm(*fw);
		bytes log = simfw::tcg_pcr_event(0, 8, 1, bytes(9)) + simfw::tcg_pcr_event(2, 5, 2, bytes(13));
		uint32_t at = tpm.serve_log(1, log, 41);
		tpm.answers[2] = r.agile;
		// A final-events table is not looked at for this format.
		publish_final_events(simfw::final_events_table(1, {agile_event(1, 1, 1)}));
		install_measurement_log_table();
		EXPECT_EQ(tpm.formats_asked, (std::vector<uint32_t>{2, 1}));
		// last entry - location + 32 + the last event's size
		expect_table(41 + 32 + 13, 0, 1, reinterpret_cast<const uint8_t *>(uintptr_t(at)));
	}
}

TEST_F(measurement_log, no_log_in_either_format_gives_no_table)
{
	struct row {
		const char *name;
		simfw::event_log_answer tcg_1_2;
	};
	for (const row &r : {row{"both fail", {EFI_UNSUPPORTED}}, row{"format 1 at location 0", {EFI_SUCCESS, 0, 0}}}) {
		SCOPED_TRACE(r.name);
		reset();
		tcg2_device tpm(*fw);
		tpm.answers[1] = r.tcg_1_2;
		install_measurement_log_table();
		EXPECT_EQ(table(), nullptr);
		EXPECT_EQ(tpm.formats_asked, (std::vector<uint32_t>{2, 1}));
		EXPECT_EQ(fw->calls(service::AllocatePool), 0u);
		EXPECT_EQ(fw->console_text(), "");
	}
}

TEST_F(measurement_log, a_failed_allocation_is_reported_and_leaves_no_table)
{
	tcg2_device tpm(*fw);
	agile_log log;
	tpm.serve_log(2, log.all(), log.last_offset());
	fw->fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
	uint32_t pools = fw->outstanding_pools();
	install_measurement_log_table();
	EXPECT_EQ(table(), nullptr);
	EXPECT_EQ(fw->outstanding_pools(), pools);
	EXPECT_EQ(fw->calls(service::InstallConfigurationTable), 0u);
	EXPECT_EQ(fw->console_text(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n");
}

TEST_F(measurement_log, a_failed_installation_frees_the_table_silently)
{
	tcg2_device tpm(*fw);
	agile_log log;
	tpm.serve_log(2, log.all(), log.last_offset());
	fw->fail_call(service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
	uint32_t pools = fw->outstanding_pools();
	install_measurement_log_table();
	EXPECT_EQ(table(), nullptr);
	EXPECT_EQ(fw->outstanding_pools(), pools);
	auto frees = fw->calls_of(service::FreePool);
	ASSERT_EQ(frees.size(), 1u);
	EXPECT_EQ(frees[0].args[0], fw->calls_of(service::AllocatePool)[0].out);
	EXPECT_EQ(fw->console_text(), "");
}

TEST_F(measurement_log, an_empty_log_still_gives_a_table_and_counts_the_final_events)
{
	tcg2_device tpm(*fw);
	agile_log log;
	tpm.serve_log(2, log.opening, std::nullopt);
	bytes first = agile_event(1, 1, 5), second = agile_event(2, 2, 0);
	publish_final_events(simfw::final_events_table(2, {first, second}));
	install_measurement_log_table();
	expect_table(0, uint32_t(first.size() + second.size()), 2, nullptr);
}

TEST_F(measurement_log, a_last_event_the_rule_refuses_ends_the_copy_where_it_begins)
{
	struct row {
		const char *name;
		bytes opening;
		bytes last;
		uint32_t final_events_size; // of one valid final event
	};
	agile_log good;
	bytes bad_signature = good.opening;
	bad_signature[32 + 14] = '4'; // "Spec ID Event04"
	bytes unknown_algorithm = simfw::tcg_pcr_event2(4, 5, {{simfw::tpm_alg_sha1, 20}, {simfw::tpm_alg_sha384, 48}}, bytes(10));
	bytes one_digest = simfw::tcg_pcr_event2(4, 5, {{simfw::tpm_alg_sha1, 20}}, bytes(10));
	bytes type_and_size_0 = agile_event(4, 0, 0);
	uint32_t final_event = uint32_t(agile_event(1, 1, 5).size());
	for (const row &r : {row{"signature", bad_signature, good.last, 0},
			     row{"unknown algorithm", good.opening, unknown_algorithm, final_event},
			     row{"digest count", good.opening, one_digest, final_event},
			     row{"type and size 0", good.opening, type_and_size_0, final_event}}) {
		SCOPED_TRACE(r.name);
		reset();
		tcg2_device tpm(*fw);
		bytes log = r.opening + good.middle + r.last;
		uint32_t last_offset = uint32_t(r.opening.size() + good.middle.size());
		uint32_t at = tpm.serve_log(2, log, last_offset);
		publish_final_events(simfw::final_events_table(1, {agile_event(1, 1, 5)}));
		install_measurement_log_table();
		expect_table(last_offset, r.final_events_size, 2, reinterpret_cast<const uint8_t *>(uintptr_t(at)));
	}
}

TEST_F(measurement_log, the_final_events_size_counts_the_events_before_the_first_refused_one)
{
	bytes a = agile_event(1, 1, 5), b = agile_event(2, 2, 17), c = agile_event(3, 3, 0);
	bytes unknown = simfw::tcg_pcr_event2(2, 2, {{simfw::tpm_alg_sha1, 20}, {0x0012, 32}}, bytes(4));
	bytes empty = agile_event(2, 0, 0);
	uint32_t abc = uint32_t(a.size() + b.size() + c.size());
	struct row {
		const char *name;
		uint64_t number;
		std::vector<bytes> events;
		uint32_t expected;
	};
	for (const row &r : {row{"three events", 3, {a, b, c}, abc},
			     row{"count below the events", 2, {a, b, c}, uint32_t(a.size() + b.size())},
			     row{"second of unknown algorithm", 3, {a, unknown, c}, uint32_t(a.size())},
			     row{"type and size 0 ends the sum", 3, {a, empty, c}, uint32_t(a.size())},
			     row{"none", 0, {a, b, c}, 0},
			     row{"negative low half", 0xffffffffull, {a, b, c}, 0},
			     row{"low half only", 0x100000002ull, {a, b, c}, uint32_t(a.size() + b.size())},
			     row{"high half only", 0x100000000ull, {a, b, c}, 0}}) {
		SCOPED_TRACE(r.name);
		reset();
		tcg2_device tpm(*fw);
		agile_log log;
		uint32_t at = tpm.serve_log(2, log.all(), log.last_offset());
		publish_final_events(simfw::final_events_table(r.number, r.events));
		install_measurement_log_table();
		expect_table(uint32_t(log.all().size()), r.expected, 2, reinterpret_cast<const uint8_t *>(uintptr_t(at)));
	}
}

// The event-size rule on logs built here, called with explicit limits: valid
// events give exactly their length; reads that would leave the log give 0.
class event_size_rule : public ::testing::Test {
protected:
	std::unique_ptr<simfw::firmware> fw = std::make_unique<simfw::firmware>();
	// Places bytes at an odd address in a pool of the firmware (the rule
	// reads at any alignment); returns their address.
	uint32_t place(const bytes &content)
	{
		auto *pool = static_cast<uint8_t *>(fw->allocate_pool(EfiBootServicesData, content.size() + 1));
		std::memcpy(pool + 1, content.data(), content.size());
		return uint32_t(reinterpret_cast<uintptr_t>(pool + 1));
	}
};

TEST_F(event_size_rule, valid_events_give_their_length_up_to_an_exact_limit)
{
	agile_log log;
	bytes all = log.all();
	uint32_t at = place(all);
	uint32_t last = at + log.last_offset();
	uint64_t end = uint64_t(at) + all.size();
	EXPECT_EQ(tcg2_event_size(last, at, last, end), 82u);
	EXPECT_EQ(tcg2_event_size(last, at, last, whole_space), 82u);
	EXPECT_EQ(tcg2_event_size(last, at, last, end - 1), 0u);
	EXPECT_EQ(tcg2_log_size(at, last, 2, end), all.size());
	EXPECT_EQ(tcg2_log_size(at, last, 2, end - 1), log.last_offset());
	EXPECT_EQ(tcg2_first_event_limit(at, last), last);
	EXPECT_EQ(tcg2_first_event_limit(at, at), whole_space);
	// The opening event must end at or before the limit given for it.
	EXPECT_EQ(tcg2_event_size(last, at, at + log.opening.size(), end), 82u);
	EXPECT_EQ(tcg2_event_size(last, at, at + log.opening.size() - 1, end), 0u);
}

TEST_F(event_size_rule, a_digest_takes_the_first_opening_entry_with_its_algorithm)
{
	bytes opening = simfw::opening_event({{simfw::tpm_alg_sha256, 32}, {simfw::tpm_alg_sha256, 20}});
	bytes event = simfw::tcg_pcr_event2(1, 1, {{simfw::tpm_alg_sha256, 32}, {simfw::tpm_alg_sha256, 32}}, bytes(3));
	uint32_t at = place(opening + event);
	EXPECT_EQ(tcg2_event_size(at + uint32_t(opening.size()), at, whole_space, whole_space), event.size());
}

TEST_F(event_size_rule, a_first_event_that_is_no_opening_event_gives_0)
{
	agile_log log;
	struct row {
		const char *name;
		size_t offset;
		uint8_t value;
	};
	for (const row &r : {row{"PCR index", 0, 1}, row{"event type", 4, 4}, row{"digest", 8 + 19, 1},
			     row{"signature", 32, 's'}, row{"signature NUL", 47, '!'}, row{"no algorithms", 56, 0}}) {
		SCOPED_TRACE(r.name);
		bytes opening = log.opening;
		opening[r.offset] = r.value;
		if (r.offset == 56)
			std::memset(&opening[56], 0, 4);
		uint32_t at = place(opening + log.last);
		EXPECT_EQ(tcg2_event_size(at + uint32_t(opening.size()), at, whole_space, whole_space), 0u);
	}
}

TEST_F(event_size_rule, walks_that_would_leave_their_bounds_give_0)
{
	agile_log log;
	uint32_t spec_size = uint32_t(log.opening.size());
	// An algorithm count beyond what the opening event's own size holds: two
	// entries fit, 0x40000000 are claimed.
	bytes many_algorithms = log.opening;
	many_algorithms[56] = 0;
	many_algorithms[59] = 0x40;
	// An opening event whose size claims more than lies before the last event.
	bytes long_opening = log.opening;
	long_opening[28] = uint8_t(long_opening[28] + 64);
	// An event whose data size wraps the 32-bit space.
	bytes wrapping = log.last;
	std::memset(&wrapping[wrapping.size() - 14], 0xff, 4);
	wrapping[wrapping.size() - 14] = 0xf0;
	struct row {
		const char *name;
		bytes opening;
		bytes last;
	};
	for (const row &r : {row{"algorithm count beyond the opening event", many_algorithms, log.last},
			     row{"opening event beyond the last entry", long_opening, log.last},
			     row{"event size wraps", log.opening, wrapping}}) {
		SCOPED_TRACE(r.name);
		uint32_t at = place(r.opening + r.last);
		uint32_t last = at + spec_size;
		EXPECT_EQ(tcg2_event_size(last, at, tcg2_first_event_limit(at, last), whole_space), 0u);
		EXPECT_EQ(tcg2_log_size(at, last, 2, whole_space), spec_size);
	}
	// Every read of the event stays below the limit: a limit inside the
	// header, the digests or the size field gives 0.
	uint32_t at = place(log.opening + log.last);
	uint32_t last = at + spec_size;
	for (uint32_t cut : {0u, 11u, 13u, 12u + 22u + 1u, 12u + 22u + 34u + 3u})
		EXPECT_EQ(tcg2_event_size(last, at, last, uint64_t(last) + cut), 0u) << "limit at " << cut;
}

TEST_F(event_size_rule, a_last_entry_before_the_location_copies_nothing)
{
	agile_log log;
	uint32_t at = place(log.all());
	EXPECT_EQ(tcg2_log_size(at + 8, at, 2, whole_space), 0u);
	EXPECT_EQ(tcg2_log_size(at + 8, at, 1, whole_space), 0u);
}

TEST_F(event_size_rule, a_tcg_1_2_last_event_beyond_the_limit_is_left_out)
{
	bytes log = simfw::tcg_pcr_event(0, 8, 1, bytes(9)) + simfw::tcg_pcr_event(2, 5, 2, bytes(13));
	uint32_t at = place(log);
	EXPECT_EQ(tcg2_log_size(at, at + 41, 1, uint64_t(at) + log.size()), log.size());
	EXPECT_EQ(tcg2_log_size(at, at + 41, 1, uint64_t(at) + log.size() - 1), 41u);
	EXPECT_EQ(tcg2_log_size(at, at + 41, 1, uint64_t(at) + 41 + 31), 41u);
}

TEST_F(event_size_rule, final_events_are_walked_within_the_limit)
{
	agile_log log;
	uint32_t at = place(log.all());
	bytes a = agile_event(1, 1, 5), b = agile_event(2, 2, 17);
	bytes table = simfw::final_events_table(5, {a, b});
	uint32_t t = place(table);
	uint64_t end = uint64_t(t) + table.size();
	uint64_t first_limit = tcg2_first_event_limit(at, at + log.last_offset());
	EXPECT_EQ(tcg2_final_events_size(t, at, first_limit, end), a.size() + b.size());
	EXPECT_EQ(tcg2_final_events_size(t, at, first_limit, end - 1), a.size());
	EXPECT_EQ(tcg2_final_events_size(t, at, first_limit, uint64_t(t) + 15), 0u);
}

} // namespace
