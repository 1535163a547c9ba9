// The key wait with a time-out: ConIn's key event and a timer of our own,
// whichever comes first.
#include "devices.h"

#include "system_table.h"

namespace {

constexpr uint64_t timer_units_per_us = 10; // the timer counts 100 ns units

} // namespace

EFI_STATUS await_keypress(uint32_t microseconds, EFI_INPUT_KEY *key)
{
	EFI_SIMPLE_TEXT_INPUT_PROTOCOL *console_in = system_table_pointer->ConIn;
	if (console_in == nullptr)
		return EFI_UNSUPPORTED;
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	EFI_EVENT timer;
	EFI_STATUS status = boot->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
	if (status != EFI_SUCCESS)
		return status;
	status = boot->SetTimer(timer, TimerRelative, microseconds * timer_units_per_us);
	if (status == EFI_SUCCESS) {
		EFI_EVENT events[2] = {console_in->WaitForKey, timer};
		UINTN index;
		status = boot->WaitForEvent(2, events, &index);
		if (status == EFI_SUCCESS)
			status = index != 0 ? EFI_TIMEOUT : console_in->ReadKeyStroke(console_in, key);
	}
	boot->CloseEvent(timer);
	return status;
}
