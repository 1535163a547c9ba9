// The end of boot services: ExitBootServices, which takes the current map key
// only, and the runtime service SetVirtualAddressMap, which the firmware
// takes once, after the exit, with a virtual address for every runtime
// region of its map.
#include "state.h"

#include <cstring>

namespace simfw {

namespace {

// Not among the status codes the system itself uses.
constexpr EFI_STATUS EFI_NO_MAPPING = efi_error_bit | 17;

uint64_t address(const void *pointer) { return reinterpret_cast<uintptr_t>(pointer); }

EFI_STATUS EFIAPI sim_exit_boot_services(EFI_HANDLE image, UINTN map_key)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::ExitBootServices, {address(image), map_key});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	if (s.boot_services_exited)
		return finish_call(s, call.record, EFI_UNSUPPORTED);
	if (map_key != s.map_key)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	s.boot_services_exited = true;
	s.exit_record = call.record;
	return finish_call(s, call.record, EFI_SUCCESS);
}

// Every runtime region of the map must be given, by its physical start and
// size; the virtual addresses are kept.
EFI_STATUS set_virtual_address_map(firmware_state &s, UINTN size, UINTN descriptor_size, UINT32 version,
				   const EFI_MEMORY_DESCRIPTOR *map)
{
	if (!s.boot_services_exited || s.virtual_map_set)
		return EFI_UNSUPPORTED;
	if (descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR) || version != EFI_MEMORY_DESCRIPTOR_VERSION ||
	    size % descriptor_size != 0 || (size != 0 && map == nullptr))
		return EFI_INVALID_PARAMETER;
	std::vector<EFI_MEMORY_DESCRIPTOR> given;
	for (UINTN offset = 0; offset < size; offset += descriptor_size) {
		EFI_MEMORY_DESCRIPTOR d;
		std::memcpy(&d, reinterpret_cast<const uint8_t *>(map) + offset, sizeof(d));
		given.push_back(d);
	}
	for (const EFI_MEMORY_DESCRIPTOR &region : current_map(s)) {
		if (!(region.Attribute & EFI_MEMORY_RUNTIME))
			continue;
		bool found = false;
		for (const EFI_MEMORY_DESCRIPTOR &d : given)
			found = found || (d.PhysicalStart == region.PhysicalStart &&
					  d.NumberOfPages == region.NumberOfPages);
		if (!found)
			return EFI_NO_MAPPING;
	}
	s.virtual_map = given;
	s.virtual_map_set = true;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI sim_set_virtual_address_map(UINTN size, UINTN descriptor_size, UINT32 version,
					      EFI_MEMORY_DESCRIPTOR *map)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::SetVirtualAddressMap, {size, descriptor_size, version, address(map)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	return finish_call(s, call.record, set_virtual_address_map(s, size, descriptor_size, version, map));
}

} // namespace

void install_exit_services(firmware_state &s)
{
	s.tables->boot.ExitBootServices = sim_exit_boot_services;
	s.runtime->SetVirtualAddressMap = sim_set_virtual_address_map;
}

bool firmware::boot_services_exited() const { return state->boot_services_exited; }

size_t firmware::exit_journal_index() const { return state->exit_record; }

const std::vector<EFI_MEMORY_DESCRIPTOR> *firmware::virtual_map() const
{
	return state->virtual_map_set ? &state->virtual_map : nullptr;
}

} // namespace simfw
