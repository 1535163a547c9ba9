// The simulated firmware's clock, timers and key input, where the key wait's
// tests rely on them.
#include "fixture.h"

using simfw::service;

namespace {

class simulated_events : public devices_test {
protected:
	EFI_BOOT_SERVICES *boot() { return fw.system_table()->BootServices; }
	// Makes a timer event that is not armed yet: it is signaled only after SetTimer has given it a
	// time and the clock has reached it.
	EFI_EVENT timer()
	{
		EFI_EVENT event = nullptr;
		EXPECT_EQ(boot()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &event), EFI_SUCCESS);
		return event;
	}
};

TEST_F(simulated_events, stall_and_timers_move_the_clock)
{
	// Stall takes microseconds while the clock counts units of 100 ns, so 5 becomes 50.
	EXPECT_EQ(boot()->Stall(5), EFI_SUCCESS);
	EXPECT_EQ(fw.now(), 50u);
	EFI_EVENT a = timer(), b = timer();
	ASSERT_NE(a, b);
	// Relative times count from the clock's 50: a is due at 1050 and b at 350.
	EXPECT_EQ(boot()->SetTimer(a, TimerRelative, 1000), EFI_SUCCESS);
	EXPECT_EQ(boot()->SetTimer(b, TimerRelative, 300), EFI_SUCCESS);
	EFI_EVENT both[2] = {a, b};
	// Not a valid index for the list, so a wait that leaves it unwritten shows.
	UINTN index = 9;
	EXPECT_EQ(boot()->WaitForEvent(2, both, &index), EFI_SUCCESS);
	EXPECT_EQ(index, 1u);
	EXPECT_EQ(fw.now(), 350u);
	// The first wait moved the clock to 350 and used up b's signal. The same list therefore now
	// waits for a, and the clock goes on to 1050.
	EXPECT_EQ(boot()->WaitForEvent(2, both, &index), EFI_SUCCESS);
	EXPECT_EQ(index, 0u);
	EXPECT_EQ(fw.now(), 1050u);
	EXPECT_EQ(boot()->CloseEvent(a), EFI_SUCCESS);
	EXPECT_EQ(boot()->CloseEvent(a), EFI_INVALID_PARAMETER);
	EXPECT_EQ(fw.open_events(), 1u);
	// The list still holds the closed event a, so the wait is refused although b is open.
	EXPECT_EQ(boot()->WaitForEvent(2, both, &index), EFI_INVALID_PARAMETER);
	EXPECT_EQ(index, 0u);
}

TEST_F(simulated_events, a_stall_past_a_timer_signals_it)
{
	EFI_EVENT a = timer();
	EXPECT_EQ(boot()->SetTimer(a, TimerRelative, 100), EFI_SUCCESS);
	// 20 microseconds are 200 units, past the timer's 100. The wait below finds it signaled and
	// leaves the clock at 200.
	EXPECT_EQ(boot()->Stall(20), EFI_SUCCESS);
	UINTN index = 9;
	EXPECT_EQ(boot()->WaitForEvent(1, &a, &index), EFI_SUCCESS);
	EXPECT_EQ(fw.now(), 200u);
}

TEST_F(simulated_events, keys_arrive_in_order_and_signal_the_key_event)
{
	EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = fw.system_table()->ConIn;
	EFI_INPUT_KEY key;
	EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
	// The delays are in microseconds and are both counted from now. The later key is queued first,
	// so reading "a" before "b" proves order by arrival and not by call.
	fw.press_key({0, u'b'}, 20);
	fw.press_key({0, u'a'}, 10);
	EXPECT_EQ(fw.keys_waiting(), 0u);
	EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
	UINTN index = 9;
	EFI_EVENT wait = in->WaitForKey;
	EXPECT_EQ(boot()->WaitForEvent(1, &wait, &index), EFI_SUCCESS);
	EXPECT_EQ(fw.now(), 100u);
	EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
	EXPECT_EQ(key.UnicodeChar, u'a');
	EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
	// Moves the clock from 100 to 200, when "b" is due.
	EXPECT_EQ(boot()->Stall(10), EFI_SUCCESS);
	EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
	EXPECT_EQ(key.UnicodeChar, u'b');
}

TEST_F(simulated_events, a_disconnection_needs_a_known_handle)
{
	EFI_HANDLE handle = fw.add_handle();
	EXPECT_EQ(boot()->DisconnectController(handle, nullptr, nullptr), EFI_SUCCESS);
	EXPECT_EQ(boot()->DisconnectController(reinterpret_cast<EFI_HANDLE>(0x99), nullptr, nullptr),
		  EFI_INVALID_PARAMETER);
	// The refused call is counted as well.
	EXPECT_EQ(fw.calls(service::DisconnectController), 2u);
}

} // namespace
