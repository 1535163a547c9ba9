// The key wait: a key, the time-out, and every failure, with the timer
// closed on each path that made one.
#include "fixture.h"

using simfw::service;

namespace {

class key_wait : public devices_test {
protected:
	EFI_INPUT_KEY key = {0xeeee, 0xeeee};
};

TEST_F(key_wait, a_key_ends_the_wait_and_is_read)
{
	fw.press_key({1, u'\0'}, 250000); // an arrow key, a quarter of a second later
	EXPECT_EQ(await_keypress(10000000, &key), EFI_SUCCESS);
	EXPECT_EQ(key.ScanCode, 1);
	EXPECT_EQ(key.UnicodeChar, 0);
	EXPECT_EQ(fw.now(), 2500000u);
	std::vector<simfw::call_record> created = fw.calls_of(service::CreateEvent);
	ASSERT_EQ(created.size(), 1u);
	EXPECT_EQ(created[0].args[0], EVT_TIMER);
	EXPECT_EQ(created[0].args[1], 0u);
	std::vector<simfw::call_record> timers = fw.calls_of(service::SetTimer);
	ASSERT_EQ(timers.size(), 1u);
	EXPECT_EQ(timers[0].args[0], created[0].out);
	EXPECT_EQ(timers[0].args[1], TimerRelative);
	EXPECT_EQ(timers[0].args[2], 100000000u); // 100 ns units
	std::vector<simfw::call_record> closed = fw.calls_of(service::CloseEvent);
	ASSERT_EQ(closed.size(), 1u);
	EXPECT_EQ(closed[0].args[0], created[0].out);
	EXPECT_EQ(fw.open_events(), 0u);
}

TEST_F(key_wait, no_key_times_out_when_the_time_is_up)
{
	fw.press_key({0, u'a'}, 3000001); // too late
	EXPECT_EQ(await_keypress(3000000, &key), EFI_TIMEOUT);
	EXPECT_EQ(fw.now(), 30000000u);
	EXPECT_EQ(fw.calls(service::ReadKeyStroke), 0u);
	EXPECT_EQ(key.ScanCode, 0xeeee);
	EXPECT_EQ(fw.open_events(), 0u);
}

TEST_F(key_wait, the_key_event_is_asked_before_the_timer)
{
	// Both are signaled at once: the key wins only when it comes first in
	// the list.
	fw.press_key({0, u'k'});
	EXPECT_EQ(await_keypress(0, &key), EFI_SUCCESS);
	EXPECT_EQ(key.UnicodeChar, u'k');
}

TEST_F(key_wait, a_large_time_out_is_counted_in_64_bits)
{
	EXPECT_EQ(await_keypress(0xffffffff, &key), EFI_TIMEOUT);
	EXPECT_EQ(fw.calls_of(service::SetTimer)[0].args[2], 0xffffffffull * 10);
}

TEST_F(key_wait, without_console_input_nothing_is_made)
{
	fw.system_table()->ConIn = nullptr;
	EXPECT_EQ(await_keypress(10000000, &key), EFI_UNSUPPORTED);
	EXPECT_EQ(fw.journal().size(), 0u);
}

struct wait_failure {
	const char *name;
	service which;
	bool closes; // a timer was made, so it is closed
};

class key_wait_failure : public key_wait, public ::testing::WithParamInterface<wait_failure> {};

TEST_P(key_wait_failure, returns_the_status_and_closes_the_timer_it_made)
{
	const wait_failure &c = GetParam();
	fw.press_key({0, u'k'});
	fw.fail_call(c.which, 1, EFI_DEVICE_ERROR);
	EXPECT_EQ(await_keypress(10000000, &key), EFI_DEVICE_ERROR);
	EXPECT_EQ(fw.calls(service::CloseEvent), c.closes ? 1u : 0u);
	EXPECT_EQ(fw.open_events(), 0u);
	EXPECT_EQ(fw.console_text(), "");
}

INSTANTIATE_TEST_SUITE_P(rows, key_wait_failure,
			 ::testing::Values(wait_failure{"create_event", service::CreateEvent, false},
					   wait_failure{"set_timer", service::SetTimer, true},
					   wait_failure{"wait_for_event", service::WaitForEvent, true},
					   wait_failure{"read_key_stroke", service::ReadKeyStroke, true}),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
