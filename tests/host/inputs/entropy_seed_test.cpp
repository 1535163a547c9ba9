// The entropy-seed table: its three sources in order, the "RandomSeed"
// variable read and deleted, the earlier table and its 512-byte rule, the
// wiping, every warning, and read_random_bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "console.h"
#include "input_tables.h"
#include "rng.h"
#include "simfw.h"

using simfw::rng_call;
using simfw::service;
using bytes = std::vector<uint8_t>;

namespace {

const std::u16string random_seed = u"RandomSeed";
constexpr uint32_t variable_attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
					 EFI_VARIABLE_RUNTIME_ACCESS;
// These texts are compared with the whole console output, so line ends matter: the first two
// messages end in a line break, while the third, which is always appended to one of them, is
// expected without.
const std::string no_allocation = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
const std::string no_seed = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n";
const std::string retaining = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// Bytes that rise by 3 and wrap at 256: pattern(3, 0x10) is 0x10, 0x13, 0x16. Since 3 and 256
// share no factor, no value repeats within 256 bytes, so shifted or misplaced content shows up in
// a comparison.
bytes pattern(size_t size, uint8_t first)
{
	bytes out(size);
	for (size_t i = 0; i < size; i++)
		out[i] = uint8_t(first + 3 * i);
	return out;
}

// Holds the firmware by pointer so that reset() can replace it between table rows. The RNG device
// is declared after it and is therefore destroyed first, as it was built on that firmware. The
// helpers allocated() and new_pool() look at the first recorded AllocatePool call and throw when
// there is none.
class entropy_seed : public ::testing::Test {
protected:
	entropy_seed() { message_threshold = 7; }
	std::unique_ptr<simfw::firmware> fw = std::make_unique<simfw::firmware>();
	std::unique_ptr<simfw::rng_device> rng;
	// A new firmware, without an RNG, for the next row of a table.
	void reset()
	{
		// The device goes before the firmware it refers to. The old firmware is destroyed before
		// the new one is built; the assignment alone would have both alive for a moment.
		rng.reset();
		fw.reset();
		fw = std::make_unique<simfw::firmware>();
	}

	void add_rng() { rng = std::make_unique<simfw::rng_device>(*fw); }
	void set_seed_variable(const bytes &content)
	{
		fw->set_variable(random_seed, ENTROPY_SEED_TABLE_GUID, variable_attributes, content);
	}
	bool variable_exists() const { return fw->get_variable(random_seed, ENTROPY_SEED_TABLE_GUID).has_value(); }
	// An earlier stage's table of count bytes of a pattern.
	entropy_seed_table *publish_previous(uint32_t count)
	{
		// The layout is a 32-bit count followed by the seed bytes, hence 4 + count. This direct
		// allocation is not recorded as an AllocatePool call, so allocated() still finds the
		// buffer of the code under test.
		auto *t = static_cast<entropy_seed_table *>(fw->allocate_pool(EfiACPIReclaimMemory, 4 + count));
		t->count = count;
		bytes content = pattern(count, 0x31);
		std::memcpy(t->seed, content.data(), count);
		fw->install_config_table(ENTROPY_SEED_TABLE_GUID, t);
		return t;
	}
	// Null when no table is published, so tests check it before they call seed(), which reads
	// through it.
	const entropy_seed_table *table() const
	{
		return static_cast<const entropy_seed_table *>(fw->config_table(ENTROPY_SEED_TABLE_GUID));
	}
	bytes seed() const { return bytes(table()->seed, table()->seed + table()->count); }
	bytes rng_bytes(size_t call) const { return rng->calls.at(call).delivered; }
	// The size of the one AllocatePool call.
	uint64_t allocated() const { return fw->calls_of(service::AllocatePool).at(0).args[1]; }
	// The new table's pool, as the firmware gave it.
	void *new_pool() const { return reinterpret_cast<void *>(fw->calls_of(service::AllocatePool).at(0).out); }
};

TEST_F(entropy_seed, no_rng_and_no_variable_give_locate_protocols_status_and_nothing_else)
{
	EXPECT_EQ(install_entropy_seed_table(), EFI_NOT_FOUND);
	EXPECT_EQ(table(), nullptr);
	EXPECT_EQ(fw->calls(service::AllocatePool), 0u);
	// Only the size probe; without a variable there is no second read.
	EXPECT_EQ(fw->calls(service::GetVariable), 1u);
	EXPECT_EQ(fw->console_text(), "");
}

TEST_F(entropy_seed, rng_bytes_alone_make_a_table_of_32)
{
	add_rng();
	EXPECT_EQ(install_entropy_seed_table(), EFI_SUCCESS);
	ASSERT_NE(table(), nullptr);
	EXPECT_EQ(fw->pool_type(table()), EfiACPIReclaimMemory);
	EXPECT_TRUE(fw->is_live_pool(table()));
	ASSERT_EQ(rng->calls.size(), 1u);
	EXPECT_EQ(rng->calls[0].algorithm, rng_call::raw);
	EXPECT_EQ(rng->calls[0].length, 32u);
	EXPECT_EQ(seed(), rng_bytes(0));
	// 4 bytes of count and 32 of seed.
	EXPECT_EQ(allocated(), 36u);
	EXPECT_EQ(fw->calls(service::SetVariable), 0u);
	EXPECT_EQ(fw->console_text(), "");
}

TEST_F(entropy_seed, the_variable_alone_makes_a_table_and_is_deleted)
{
	bytes content = pattern(64, 0x10);
	set_seed_variable(content);
	EXPECT_EQ(install_entropy_seed_table(), EFI_SUCCESS);
	ASSERT_NE(table(), nullptr);
	EXPECT_EQ(seed(), content);
	// 4 + 64: without an RNG protocol no room is kept for its 32 bytes.
	EXPECT_EQ(allocated(), 68u);
	EXPECT_FALSE(variable_exists());
	auto sets = fw->calls_of(service::SetVariable);
	ASSERT_EQ(sets.size(), 1u);
	// SetVariable with no attributes and no data is how UEFI deletes a variable.
	EXPECT_EQ(sets[0].args[2], 0u); // attributes
	EXPECT_EQ(sets[0].args[3], 0u); // size
	// The probe without a buffer, then the read.
	auto gets = fw->calls_of(service::GetVariable);
	ASSERT_EQ(gets.size(), 2u);
	EXPECT_EQ(gets[0].args[3], 0u);
	// The variable is read straight into the table's buffer, at its very start since no RNG bytes
	// come before it. No other copy is left to wipe.
	EXPECT_EQ(gets[1].args[3], reinterpret_cast<uintptr_t>(table()->seed));
	EXPECT_EQ(fw->console_text(), "");
}

TEST_F(entropy_seed, the_default_algorithm_is_asked_when_raw_is_unsupported)
{
	add_rng();
	rng->raw_status = EFI_UNSUPPORTED;
	EXPECT_EQ(install_entropy_seed_table(), EFI_SUCCESS);
	ASSERT_EQ(rng->calls.size(), 2u);
	EXPECT_EQ(rng->calls[0].algorithm, rng_call::raw);
	EXPECT_EQ(rng->calls[1].algorithm, rng_call::standard);
	// The first request delivered nothing, so the seed is what the second one gave.
	EXPECT_EQ(seed(), rng_bytes(1));
}

TEST_F(entropy_seed, a_failing_rng_leaves_the_variable_first_in_the_table)
{
	add_rng();
	rng->raw_status = EFI_DEVICE_ERROR; // only EFI_UNSUPPORTED asks the default
	bytes content = pattern(20, 0x80);
	set_seed_variable(content);
	EXPECT_EQ(install_entropy_seed_table(), EFI_SUCCESS);
	EXPECT_EQ(rng->calls.size(), 1u);
	EXPECT_EQ(seed(), content);
	// The buffer is sized before the RNG is asked, so its 32 bytes stay reserved although it
	// fails. The count covers only the 20 bytes that were delivered, and they start at offset 0,
	// not 32.
	EXPECT_EQ(allocated(), 4u + 32 + 20);
	EXPECT_FALSE(variable_exists());
	EXPECT_EQ(fw->console_text(), "");
}

TEST_F(entropy_seed, rng_bytes_come_before_the_variable_and_the_previous_seed)
{
	add_rng();
	bytes content = pattern(10, 0x20);
	set_seed_variable(content);
	entropy_seed_table *previous = publish_previous(20);
	bytes previous_seed(previous->seed, previous->seed + 20);
	EXPECT_EQ(install_entropy_seed_table(), EFI_SUCCESS);
	// Built in the order the table must have: RNG bytes at 0, the variable at 32 and the previous
	// seed at 42, together 62 bytes.
	bytes expected = rng_bytes(0);
	expected.insert(expected.end(), content.begin(), content.end());
	expected.insert(expected.end(), previous_seed.begin(), previous_seed.end());
	EXPECT_EQ(seed(), expected);
	EXPECT_EQ(allocated(), 4u + 32 + 10 + 20);
	EXPECT_NE(table(), previous);
}

// A variable that cannot be read into the buffer or deleted is not counted,
// and its bytes in the buffer are zero; the RNG's bytes still make a table.
TEST_F(entropy_seed, a_variable_that_fails_is_wiped_from_the_buffer_and_not_counted)
{
	struct row {
		const char *name;
		service failing;
		uint32_t nth;
		bool kept; // the variable still exists
	};
	// The read is the second GetVariable, after the size probe; the deletion is the only
	// SetVariable.
	for (const row &r : {row{"read", service::GetVariable, 2, true}, row{"delete", service::SetVariable, 1, true}}) {
		SCOPED_TRACE(r.name);
		reset();
		rng.reset();
		add_rng();
		set_seed_variable(pattern(24, 0x61));
		fw->fail_call(r.failing, r.nth, EFI_DEVICE_ERROR);
		EXPECT_EQ(install_entropy_seed_table(), EFI_SUCCESS);
		ASSERT_NE(table(), nullptr);
		EXPECT_EQ(seed(), rng_bytes(0));
		EXPECT_EQ(allocated(), 4u + 32 + 24);
		// Just past the 32 counted bytes but still inside the allocation of 4 + 32 + 24. In the
		// delete row the variable had been read into this place, so the zeros there prove a wipe.
		const uint8_t *after = table()->seed + 32;
		EXPECT_EQ(bytes(after, after + 24), bytes(24, 0));
		EXPECT_EQ(variable_exists(), r.kept);
		EXPECT_EQ(fw->console_text(), "");
	}
}

TEST_F(entropy_seed, a_previous_table_of_512_is_taken_then_wiped_and_freed)
{
	add_rng();
	// 512 is the largest count that is still taken over; the next test has 513.
	entropy_seed_table *previous = publish_previous(512);
	bytes previous_seed(previous->seed, previous->seed + 512);
	// The previous table's bytes as they are just before it is freed.
	bytes at_free;
	uint32_t count_at_free = 0;
	// The contents must be looked at while FreePool is being called, since the memory is not to be
	// read once it has been given back.
	fw->on_call(service::FreePool, 1, [&] {
		at_free.assign(previous->seed, previous->seed + 512);
		count_at_free = previous->count;
	});
	EXPECT_EQ(install_entropy_seed_table(), EFI_SUCCESS);
	ASSERT_NE(table(), nullptr);
	// 32 from the RNG and 512 from the previous table.
	EXPECT_EQ(table()->count, 544u);
	bytes expected = rng_bytes(0);
	expected.insert(expected.end(), previous_seed.begin(), previous_seed.end());
	EXPECT_EQ(seed(), expected);
	auto frees = fw->calls_of(service::FreePool);
	ASSERT_EQ(frees.size(), 1u);
	EXPECT_EQ(frees[0].args[0], reinterpret_cast<uintptr_t>(previous));
	EXPECT_EQ(at_free, bytes(512, 0));
	EXPECT_EQ(count_at_free, 512u); // the count word stays
	EXPECT_FALSE(fw->is_live_pool(previous));
	EXPECT_EQ(fw->console_text(), "");
}

TEST_F(entropy_seed, a_previous_table_of_513_is_not_taken_but_replaced)
{
	add_rng();
	entropy_seed_table *previous = publish_previous(513);
	bytes previous_seed(previous->seed, previous->seed + 513);
	EXPECT_EQ(install_entropy_seed_table(), EFI_SUCCESS);
	ASSERT_NE(table(), nullptr);
	EXPECT_NE(table(), previous);
	EXPECT_EQ(seed(), rng_bytes(0));
	// 4 + 32: the previous table is left out when the size is computed, not only when the bytes
	// are copied.
	EXPECT_EQ(allocated(), 36u);
	// An oversized table loses its place in the configuration tables, but it is neither wiped nor
	// freed.
	EXPECT_TRUE(fw->is_live_pool(previous));
	EXPECT_EQ(previous->count, 513u);
	EXPECT_EQ(bytes(previous->seed, previous->seed + 513), previous_seed);
	EXPECT_EQ(fw->calls(service::FreePool), 0u);
}

// No source delivers: the new buffer is wiped and freed, the previous table
// (of any count) stays published and untouched, and the last source call's
// status is returned.
TEST_F(entropy_seed, without_a_source_that_delivers_nothing_new_is_installed)
{
	struct row {
		const char *name;
		bool with_rng;
		EFI_STATUS rng_status;
		bool with_variable;
		service failing;
		uint32_t nth;
		uint32_t previous; // count of an earlier table, or 0 for none
		EFI_STATUS expected;
	};
	// The enumeration's count serves as "no call fails".
	const service none = service::count;
	for (const row &r : {
		     row{"rng fails, no variable", true, EFI_DEVICE_ERROR, false, none, 0, 0, EFI_DEVICE_ERROR},
		     row{"rng fails, previous of 16", true, EFI_DEVICE_ERROR, false, none, 0, 16, EFI_DEVICE_ERROR},
		     row{"rng fails, previous of 513", true, EFI_TIMEOUT, false, none, 0, 513, EFI_TIMEOUT},
		     row{"variable read fails", false, 0, true, service::GetVariable, 2, 0, EFI_DEVICE_ERROR},
		     row{"variable delete fails", true, EFI_NOT_READY, true, service::SetVariable, 1, 16,
			 EFI_WRITE_PROTECTED},
	     }) {
		SCOPED_TRACE(r.name);
		reset();
		message_threshold = 7;
		rng.reset();
		if (r.with_rng) {
			add_rng();
			rng->raw_status = r.rng_status;
		}
		if (r.with_variable)
			set_seed_variable(pattern(8, 1));
		// The forced status is also the expected result. In the last row the RNG fails first with
		// EFI_NOT_READY, and the later EFI_WRITE_PROTECTED of the deletion is what comes back.
		if (r.failing != none)
			fw->fail_call(r.failing, r.nth, r.expected);
		entropy_seed_table *previous = r.previous ? publish_previous(r.previous) : nullptr;
		bytes previous_seed = previous ? bytes(previous->seed, previous->seed + r.previous) : bytes();
		bytes new_at_free;
		// At the first FreePool the new buffer's address and size are already in the journal, so
		// its whole content can be copied before it goes away.
		fw->on_call(service::FreePool, 1, [&] {
			auto *pool = static_cast<uint8_t *>(new_pool());
			new_at_free.assign(pool, pool + allocated());
		});
		EXPECT_EQ(install_entropy_seed_table(), r.expected);
		// Null when the row has no previous table, so this also checks that nothing was published.
		EXPECT_EQ(table(), previous);
		auto frees = fw->calls_of(service::FreePool);
		ASSERT_EQ(frees.size(), 1u);
		EXPECT_EQ(frees[0].args[0], reinterpret_cast<uintptr_t>(new_pool()));
		// The count word is zero here too, unlike in a previous table that was taken over, where
		// only the seed bytes are wiped.
		EXPECT_EQ(new_at_free, bytes(allocated(), 0));
		if (previous) {
			EXPECT_TRUE(fw->is_live_pool(previous));
			EXPECT_EQ(bytes(previous->seed, previous->seed + r.previous), previous_seed);
		}
		EXPECT_EQ(fw->console_text(), no_seed + (previous ? retaining : ""));
	}
}

TEST_F(entropy_seed, a_failed_installation_wipes_and_frees_the_new_seed)
{
	add_rng();
	entropy_seed_table *previous = publish_previous(16);
	bytes previous_seed(previous->seed, previous->seed + 16);
	// The RNG has delivered and the previous seed has been copied by now; only publishing the
	// result fails.
	fw->fail_call(service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
	bytes new_at_free;
	fw->on_call(service::FreePool, 1, [&] {
		auto *pool = static_cast<uint8_t *>(new_pool());
		new_at_free.assign(pool, pool + allocated());
	});
	EXPECT_EQ(install_entropy_seed_table(), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(table(), previous);
	// All 52 bytes, with the copy of the previous seed among them. The original is wiped and freed
	// only after a successful installation, so it survives here.
	EXPECT_EQ(new_at_free, bytes(4 + 32 + 16, 0));
	EXPECT_EQ(fw->calls(service::FreePool), 1u);
	EXPECT_EQ(bytes(previous->seed, previous->seed + 16), previous_seed);
	// The same warnings as when no source delivers.
	EXPECT_EQ(fw->console_text(), no_seed + retaining);
}

TEST_F(entropy_seed, a_failed_allocation_warns_and_keeps_the_previous_table)
{
	for (bool with_previous : {false, true}) {
		SCOPED_TRACE(with_previous ? "with a previous table" : "alone");
		reset();
		rng.reset();
		add_rng();
		set_seed_variable(pattern(8, 1));
		// 600 is above the limit for taking a table over, yet the warning about keeping it is
		// still printed: it depends on a table being there, not on its size.
		entropy_seed_table *previous = with_previous ? publish_previous(600) : nullptr;
		fw->fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
		EXPECT_EQ(install_entropy_seed_table(), EFI_OUT_OF_RESOURCES);
		EXPECT_EQ(table(), previous);
		// The allocation comes before the sources are used, so on failure no random bytes are
		// drawn and the variable is still there for a later try.
		EXPECT_TRUE(rng->calls.empty());
		EXPECT_TRUE(variable_exists());
		EXPECT_EQ(fw->console_text(), no_allocation + (with_previous ? retaining : ""));
	}
}

// A variable whose size would overflow the 32-bit sum asks for all ones,
// which the firmware cannot give.
EFI_STATUS EFIAPI huge_variable(const CHAR16 *, const EFI_GUID *, UINT32 *, UINTN *size, void *)
{
	*size = 0xfffffff0;
	// The usual answer to a size probe, so the size above is taken as the variable's real length.
	return EFI_BUFFER_TOO_SMALL;
}

// 0xfffffff0 plus 4 and 32 is 0x100000014. Cut to 32 bits that would be 0x14, a 20-byte buffer for
// a far larger seed. Held at 0xffffffff, the request fails in AllocatePool instead.
TEST_F(entropy_seed, the_needed_size_saturates)
{
	add_rng();
	fw->system_table()->RuntimeServices->GetVariable = huge_variable;
	EXPECT_EQ(install_entropy_seed_table(), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(allocated(), 0xffffffffu);
	EXPECT_EQ(fw->console_text(), no_allocation);
}

TEST_F(entropy_seed, read_random_bytes_asks_the_default_algorithm)
{
	uint8_t buffer[16] = {};
	// Asked before any RNG exists, so it records nothing in the device's call list.
	EXPECT_EQ(read_random_bytes(16, buffer), EFI_NOT_FOUND);
	add_rng();
	EXPECT_EQ(read_random_bytes(16, buffer), EFI_SUCCESS);
	ASSERT_EQ(rng->calls.size(), 1u);
	// The seed table asks for raw bytes first; this function goes straight to the default
	// algorithm.
	EXPECT_EQ(rng->calls[0].algorithm, rng_call::standard);
	EXPECT_EQ(bytes(buffer, buffer + 16), rng_bytes(0));
	// A failure of the device is returned as it is.
	rng->default_status = EFI_DEVICE_ERROR;
	EXPECT_EQ(read_random_bytes(16, buffer), EFI_DEVICE_ERROR);
}

TEST_F(entropy_seed, read_random_bytes_finds_no_rng_in_a_protocol_installed_without_an_interface)
{
	const EFI_GUID rng_guid = EFI_RNG_PROTOCOL_GUID;
	fw->install_protocol(fw->add_handle(), rng_guid, nullptr);
	uint8_t buffer[16] = {};
	EXPECT_EQ(read_random_bytes(16, buffer), EFI_NOT_FOUND);
	// Only the lookup was recorded. It found the protocol, and its null interface is reported as
	// EFI_NOT_FOUND, just as if there were none.
	EXPECT_EQ(fw->journal().size(), 1u);
}

} // namespace
