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

EFI_STATUS EFIAPI sim_handle_protocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface)
{
	return unsupported(service::HandleProtocol, {address(handle), address(protocol), address(interface)});
}

EFI_STATUS EFIAPI sim_locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *key,
				    UINTN *, EFI_HANDLE *buffer)
{
	return unsupported(service::LocateHandle, {type, address(protocol), address(key), address(buffer)});
}

EFI_STATUS EFIAPI sim_locate_device_path(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **path,
					 EFI_HANDLE *device)
{
	return unsupported(service::LocateDevicePath, {address(protocol), address(path), address(device)});
}

EFI_STATUS EFIAPI sim_exit_boot_services(EFI_HANDLE image, UINTN map_key)
{
	return unsupported(service::ExitBootServices, {address(image), map_key});
}

EFI_STATUS EFIAPI sim_stall(UINTN microseconds)
{
	return unsupported(service::Stall, {microseconds});
}

EFI_STATUS EFIAPI sim_disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child)
{
	return unsupported(service::DisconnectController, {address(controller), address(driver), address(child)});
}

EFI_STATUS EFIAPI sim_locate_protocol(const EFI_GUID *protocol, void *registration, void **interface)
{
	return unsupported(service::LocateProtocol, {address(protocol), address(registration), address(interface)});
}

EFI_STATUS EFIAPI sim_set_virtual_address_map(UINTN size, UINTN descriptor_size, UINT32 version,
					      EFI_MEMORY_DESCRIPTOR *map)
{
	return unsupported(service::SetVirtualAddressMap, {size, descriptor_size, version, address(map)});
}

EFI_STATUS EFIAPI sim_get_variable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes,
				   UINTN *, void *data)
{
	return unsupported(service::GetVariable, {address(name), address(guid), address(attributes), address(data)});
}

EFI_STATUS EFIAPI sim_set_variable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes,
				   UINTN size, void *)
{
	return unsupported(service::SetVariable, {address(name), address(guid), attributes, size});
}

} // namespace

void install_unsupported_services(firmware_state &s)
{
	EFI_BOOT_SERVICES &boot = s.tables->boot;
	boot.CreateEvent = sim_create_event;
	boot.SetTimer = sim_set_timer;
	boot.WaitForEvent = sim_wait_for_event;
	boot.CloseEvent = sim_close_event;
	boot.HandleProtocol = sim_handle_protocol;
	boot.LocateHandle = sim_locate_handle;
	boot.LocateDevicePath = sim_locate_device_path;
	boot.ExitBootServices = sim_exit_boot_services;
	boot.Stall = sim_stall;
	boot.DisconnectController = sim_disconnect_controller;
	boot.LocateProtocol = sim_locate_protocol;
	s.runtime->SetVirtualAddressMap = sim_set_virtual_address_map;
	s.runtime->GetVariable = sim_get_variable;
	s.runtime->SetVariable = sim_set_variable;
}

} // namespace simfw
