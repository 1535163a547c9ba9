// The image memory protection: both ways to a read-only, executable code
// part and a non-executable data part, and every failure with its warning.
#include "console.h"
#include "fixture.h"

using simfw::memory_attributes;
using op = simfw::memory_attributes::operation;

namespace {

// The image covers 0x40100000 up to 0x40140000, 64 pages of 4 KiB. The code part is its first
// 0x28000 bytes (40 pages) and the data part the other 0x18000 (24 pages), so the split at
// 0x40128000 falls on a page boundary. Keep all three multiples of the page size, because
// uniform() steps page by page from each start.
constexpr uint32_t base = 0x40100000;
constexpr uint32_t size = 0x40000;
constexpr uint32_t code = 0x28000;

class memory_protection : public devices_test {
protected:
	// The attributes of the image's pages, read back: of its code part and
	// of its data part, each the same over all its pages.
	uint64_t code_attributes(const memory_attributes &m) const { return uniform(m, base, base + code); }
	uint64_t data_attributes(const memory_attributes &m) const { return uniform(m, base + code, base + size); }

	// Takes the first page as the reference and compares the half-open range from..to with it. The
	// check does not abort, so each page that differs is reported by its address and the reference
	// value still goes back to the caller's own comparison.
	static uint64_t uniform(const memory_attributes &m, uint64_t from, uint64_t to)
	{
		uint64_t first = m.of_page(from);
		for (uint64_t page = from; page < to; page += EFI_PAGE_SIZE)
			EXPECT_EQ(m.of_page(page), first) << std::hex << page;
		return first;
	}

	struct expected_call {
		op which;
		uint64_t base, length, attributes;
	};
	// Compares the recorded calls with the expected ones by position, so the order of the steps is
	// checked as well as their arguments. The size check comes first because the loop indexes both
	// lists. A failed ASSERT leaves only this helper, which must return void for it; the calling
	// test goes on.
	static void expect_calls(const memory_attributes &m, std::vector<expected_call> expected)
	{
		ASSERT_EQ(m.calls.size(), expected.size());
		for (size_t i = 0; i < expected.size(); i++) {
			EXPECT_EQ(m.calls[i].which, expected[i].which) << i;
			EXPECT_EQ(m.calls[i].base, expected[i].base) << i;
			EXPECT_EQ(m.calls[i].length, expected[i].length) << i;
			// The 0 that the get rows carry as attributes is a filler and is not compared.
			if (expected[i].which != op::get) {
				EXPECT_EQ(m.calls[i].attributes, expected[i].attributes) << i;
			}
		}
	}
};

TEST_F(memory_protection, without_the_protocol_nothing_happens)
{
	set_image_memory_protection(base, size, code);
	EXPECT_EQ(fw.calls(simfw::service::LocateProtocol), 1u);
	EXPECT_EQ(fw.journal().size(), 1u);
	EXPECT_EQ(fw.console_text(), "");
}

TEST_F(memory_protection, a_protocol_installed_without_an_interface_is_like_none)
{
	const EFI_GUID guid = EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID;
	fw.install_protocol(fw.add_handle(), guid, nullptr);
	set_image_memory_protection(base, size, code);
	// A single journal entry means that the null interface ended the work right after the lookup.
	EXPECT_EQ(fw.journal().size(), 1u);
	EXPECT_EQ(fw.console_text(), "");
}

// The starting state is non-executable throughout, so the data part needs no call. The code part
// is made read-only before its execute protection is cleared; the other order would leave it
// writable and executable between the two calls.
TEST_F(memory_protection, a_non_executable_image_gets_its_code_executable_and_read_only)
{
	memory_attributes m(fw);
	m.set_pages(base, size, EFI_MEMORY_XP);
	set_image_memory_protection(base, size, code);
	expect_calls(m, {{op::get, base, size, 0},
			 {op::set, base, code, EFI_MEMORY_RO},
			 {op::clear, base, code, EFI_MEMORY_XP}});
	EXPECT_EQ(code_attributes(m), EFI_MEMORY_RO);
	EXPECT_EQ(data_attributes(m), EFI_MEMORY_XP);
	EXPECT_EQ(fw.console_text(), "");
}

// No attributes are set beforehand, so the code can already run and only the data part must
// change: it starts at 0x40128000 and is 0x18000 long.
TEST_F(memory_protection, an_executable_image_gets_its_data_non_executable)
{
	memory_attributes m(fw);
	set_image_memory_protection(base, size, code);
	expect_calls(m, {{op::get, base, size, 0},
			 {op::set, base, code, EFI_MEMORY_RO},
			 {op::set, base + code, size - code, EFI_MEMORY_XP}});
	EXPECT_EQ(code_attributes(m), EFI_MEMORY_RO);
	EXPECT_EQ(data_attributes(m), EFI_MEMORY_XP);
	EXPECT_EQ(fw.console_text(), "");
}

TEST_F(memory_protection, a_failed_read_reports_its_status_and_changes_nothing)
{
	memory_attributes m(fw);
	// The keys of the failure maps count from 1 and separately for each operation, so this hits
	// the first get.
	m.get_fails[1] = EFI_NOT_FOUND;
	set_image_memory_protection(base, size, code);
	EXPECT_EQ(m.calls.size(), 1u);
	EXPECT_EQ(fw.console_text(),
		  "EFI stub: WARNING: Failed to retrieve memory attributes for image region: 0x8000000e\r\n");
	EXPECT_EQ(code_attributes(m), 0u);
}

TEST_F(memory_protection, an_image_of_mixed_attributes_cannot_be_read)
{
	memory_attributes m(fw);
	// One read-only page among pages without attributes leaves no single answer for the whole
	// range, so the get fails and no set or clear follows.
	m.set_pages(base, EFI_PAGE_SIZE, EFI_MEMORY_RO);
	set_image_memory_protection(base, size, code);
	EXPECT_EQ(m.calls.size(), 1u);
	EXPECT_EQ(fw.console_text(),
		  "EFI stub: WARNING: Failed to retrieve memory attributes for image region: 0x80000017\r\n");
}

TEST_F(memory_protection, a_failed_read_only_step_skips_the_rest)
{
	// The second argument gives the pages their starting attributes, as the read-back at the end
	// shows.
	memory_attributes m(fw, EFI_MEMORY_XP);
	m.set_fails[1] = EFI_ACCESS_DENIED;
	set_image_memory_protection(base, size, code);
	// The get and the refused set. The clear is not tried, since it would make code executable
	// that is still writable.
	EXPECT_EQ(m.calls.size(), 2u);
	EXPECT_EQ(fw.console_text(), "EFI stub: WARNING: Failed to remap code region read-only\r\n");
	EXPECT_EQ(code_attributes(m), EFI_MEMORY_XP);
}

TEST_F(memory_protection, a_failed_execute_step_leaves_the_code_read_only_and_non_executable)
{
	memory_attributes m(fw, EFI_MEMORY_XP);
	m.clear_fails[1] = EFI_ACCESS_DENIED;
	set_image_memory_protection(base, size, code);
	EXPECT_EQ(fw.console_text(), "EFI stub: WARNING: Failed to remap code region executable\r\n");
	// The read-only step that succeeded is not undone when the clear after it fails.
	EXPECT_EQ(code_attributes(m), EFI_MEMORY_RO | EFI_MEMORY_XP);
	EXPECT_EQ(data_attributes(m), EFI_MEMORY_XP);
}

TEST_F(memory_protection, a_failed_data_step_leaves_the_data_executable)
{
	memory_attributes m(fw);
	// The second set is the data step: the first made the code read-only, and the get before them
	// is not counted here.
	m.set_fails[2] = EFI_ACCESS_DENIED;
	set_image_memory_protection(base, size, code);
	EXPECT_EQ(fw.console_text(), "EFI stub: WARNING: Failed to remap data region non-executable\r\n");
	EXPECT_EQ(code_attributes(m), EFI_MEMORY_RO);
	EXPECT_EQ(data_attributes(m), 0u);
}

TEST_F(memory_protection, all_code_asks_for_an_empty_data_part_which_the_firmware_refuses)
{
	memory_attributes m(fw);
	// With the code as long as the image, the data part starts at 0x40140000 with length 0. The
	// call is made all the same, and its refusal gives the usual data warning although the code
	// part was set.
	set_image_memory_protection(base, size, size);
	expect_calls(m, {{op::get, base, size, 0},
			 {op::set, base, size, EFI_MEMORY_RO},
			 {op::set, base + size, 0, EFI_MEMORY_XP}});
	EXPECT_EQ(m.calls[2].status, EFI_INVALID_PARAMETER);
	EXPECT_EQ(fw.console_text(), "EFI stub: WARNING: Failed to remap data region non-executable\r\n");
}

TEST_F(memory_protection, warnings_are_dropped_when_quiet)
{
	memory_attributes m(fw);
	m.set_fails[1] = EFI_ACCESS_DENIED;
	// A threshold of 4 keeps warnings off the console; the failure itself takes the same path as
	// in the tests above.
	message_threshold = 4;
	set_image_memory_protection(base, size, code);
	EXPECT_EQ(fw.console_text(), "");
}

} // namespace
