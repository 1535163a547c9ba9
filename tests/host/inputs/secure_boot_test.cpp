// query_secure_boot_state: the three variables and the order of decisions.
#include <optional>

#include "file_inputs.h"
#include "fixture.h"

using simfw::service;

namespace inputs_test {
namespace {

const EFI_GUID global_variable = EFI_GLOBAL_VARIABLE;
const EFI_GUID mok_vendor = MOK_STATE_VENDOR_GUID;
constexpr uint32_t volatile_access = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t non_volatile_access = volatile_access | EFI_VARIABLE_NON_VOLATILE;

// A variable of the case: its bytes and attributes; none when absent.
struct stored {
	std::vector<uint8_t> data;
	uint32_t attributes = volatile_access;
};

struct secure_boot_case {
	const char *name;
	std::optional<stored> secure_boot, setup_mode, mok_state;
	secure_boot_state expected;
	std::vector<std::string> lines;
};

const std::string enabled_line = "EFI stub: UEFI Secure Boot is enabled.";

class secure_boot : public inputs_fixture {};

TEST_F(secure_boot, decides_in_order_from_the_three_variables)
{
	const secure_boot_case cases[] = {
		{"no SecureBoot variable", {}, stored{{1}}, {}, secure_boot_disabled, {}},
		{"SecureBoot of two bytes", stored{{1, 0}}, {}, {}, secure_boot_undetermined,
		 {"EFI stub: ERROR: Could not determine UEFI Secure Boot status."}},
		{"SecureBoot 0", stored{{0}}, stored{{0}}, {}, secure_boot_disabled, {}},
		{"setup mode", stored{{1}}, stored{{1}}, {}, secure_boot_disabled, {}},
		{"SecureBoot 1 alone", stored{{1}}, {}, {}, secure_boot_enabled, {enabled_line}},
		{"SecureBoot 2 counts as on", stored{{2}}, stored{{0}}, {}, secure_boot_enabled, {enabled_line}},
		{"SetupMode 2 counts as user mode", stored{{1}}, stored{{2}}, {}, secure_boot_enabled,
		 {enabled_line}},
		{"SetupMode of two bytes counts as 0", stored{{1}}, stored{{1, 1}}, {}, secure_boot_enabled,
		 {enabled_line}},
		{"volatile MokSBStateRT 1", stored{{1}}, stored{{0}}, stored{{1}}, secure_boot_disabled, {}},
		{"non-volatile MokSBStateRT 1", stored{{1}}, stored{{0}}, stored{{1}, non_volatile_access},
		 secure_boot_enabled, {enabled_line}},
		{"MokSBStateRT 0", stored{{1}}, stored{{0}}, stored{{0}}, secure_boot_enabled, {enabled_line}},
		{"MokSBStateRT of two bytes", stored{{1}}, stored{{0}}, stored{{1, 0}}, secure_boot_enabled,
		 {enabled_line}},
	};
	for (const secure_boot_case &c : cases) {
		SCOPED_TRACE(c.name);
		// Absent variables are deleted through the store's own service.
		auto store = [&](const char16_t *name, const EFI_GUID &guid, const std::optional<stored> &v) {
			if (v)
				fw.set_variable(name, guid, v->attributes, v->data);
			else if (fw.get_variable(name, guid))
				fw.system_table()->RuntimeServices->SetVariable(
					reinterpret_cast<const CHAR16 *>(name), &guid, 0, 0, nullptr);
		};
		store(u"SecureBoot", global_variable, c.secure_boot);
		store(u"SetupMode", global_variable, c.setup_mode);
		store(u"MokSBStateRT", mok_vendor, c.mok_state);
		uint32_t writes = fw.calls(service::SetVariable);
		fw.clear_console();
		uint32_t pools = fw.outstanding_pools();
		EXPECT_EQ(query_secure_boot_state(), c.expected);
		EXPECT_EQ(console_lines(), c.lines);
		EXPECT_EQ(fw.outstanding_pools(), pools);
		EXPECT_EQ(fw.calls(service::SetVariable), writes) << "a variable was changed";
	}
}

TEST_F(secure_boot, a_failing_read_of_secure_boot_is_undetermined_but_absence_is_disabled)
{
	fw.fail_call(service::GetVariable, 1, EFI_DEVICE_ERROR);
	EXPECT_EQ(query_secure_boot_state(), secure_boot_undetermined);
	EXPECT_EQ(console_lines(),
		  std::vector<std::string>{"EFI stub: ERROR: Could not determine UEFI Secure Boot status."});
	EXPECT_EQ(fw.calls(service::GetVariable), 1u);
}

TEST_F(secure_boot, each_variable_is_read_into_one_byte_under_its_vendor)
{
	fw.set_variable(u"SecureBoot", global_variable, volatile_access, {1});
	fw.set_variable(u"SetupMode", global_variable, volatile_access, {0});
	EXPECT_EQ(query_secure_boot_state(), secure_boot_enabled);
	std::vector<simfw::call_record> reads = fw.calls_of(service::GetVariable);
	ASSERT_EQ(reads.size(), 3u);
	// The attributes are asked for only of "MokSBStateRT".
	EXPECT_EQ(reads[0].args[2], 0u);
	EXPECT_EQ(reads[1].args[2], 0u);
	EXPECT_NE(reads[2].args[2], 0u);
	EXPECT_EQ(reads[2].status, EFI_NOT_FOUND);
}

} // namespace
} // namespace inputs_test
