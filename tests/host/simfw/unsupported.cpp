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

EFI_STATUS EFIAPI sim_exit_boot_services(EFI_HANDLE image, UINTN map_key)
{
	return unsupported(service::ExitBootServices, {address(image), map_key});
}

EFI_STATUS EFIAPI sim_set_virtual_address_map(UINTN size, UINTN descriptor_size, UINT32 version,
					      EFI_MEMORY_DESCRIPTOR *map)
{
	return unsupported(service::SetVirtualAddressMap, {size, descriptor_size, version, address(map)});
}

} // namespace

void install_unsupported_services(firmware_state &s)
{
	EFI_BOOT_SERVICES &boot = s.tables->boot;
	boot.ExitBootServices = sim_exit_boot_services;
	s.runtime->SetVirtualAddressMap = sim_set_virtual_address_map;
}

} // namespace simfw
