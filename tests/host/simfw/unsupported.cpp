// Services that the firmware offers but does not simulate yet: counted,
// journaled and open to fault injection like the others, and otherwise
// EFI_UNSUPPORTED. Each is replaced here by a real simulation when the work
// that needs it arrives.
#include "state.h"

namespace simfw {

namespace {

EFI_STATUS unsupported(service which, std::initializer_list<uint64_t> args)
{
	firmware_state &s = current();
	call_start call = begin_call(s, which, args);
	return finish_call(s, call.record, call.injected ? *call.injected : EFI_UNSUPPORTED);
}

uint64_t address(const void *pointer) { return reinterpret_cast<uintptr_t>(pointer); }

EFI_STATUS EFIAPI sim_create_event(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY, void *, EFI_EVENT *event)
{
	return unsupported(service::CreateEvent, {type, tpl, address(event)});
}

EFI_STATUS EFIAPI sim_set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 time)
{
	return unsupported(service::SetTimer, {address(event), type, time});
}

EFI_STATUS EFIAPI sim_wait_for_event(UINTN count, EFI_EVENT *events, UINTN *index)
{
	return unsupported(service::WaitForEvent, {count, address(events), address(index)});
}

EFI_STATUS EFIAPI sim_close_event(EFI_EVENT event)
{
	return unsupported(service::CloseEvent, {address(event)});
}

EFI_STATUS EFIAPI sim_stall(UINTN microseconds)
{
	return unsupported(service::Stall, {microseconds});
}

EFI_STATUS EFIAPI sim_disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child)
{
	return unsupported(service::DisconnectController, {address(controller), address(driver), address(child)});
}

} // namespace

void install_unsupported_services(firmware_state &s)
{
	EFI_BOOT_SERVICES &boot = s.tables->boot;
	boot.CreateEvent = sim_create_event;
	boot.SetTimer = sim_set_timer;
	boot.WaitForEvent = sim_wait_for_event;
	boot.CloseEvent = sim_close_event;
	boot.Stall = sim_stall;
	boot.DisconnectController = sim_disconnect_controller;
}

} // namespace simfw
