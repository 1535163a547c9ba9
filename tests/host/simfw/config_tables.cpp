// The simulated firmware's configuration tables: the system table's array,
// kept in the arena, changed only through InstallConfigurationTable.
#include "state.h"

#include <cstring>

namespace simfw {

namespace {

// Each call is entered in the journal, and an injected failure is answered before the arguments
// are looked at. set_config_table then replaces, removes or appends an entry by GUID, keeping the
// used entries packed at the front of the array and NumberOfTableEntries in step with them.
EFI_STATUS EFIAPI sim_install_configuration_table(const EFI_GUID *guid, void *table)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::InstallConfigurationTable,
				     {reinterpret_cast<uintptr_t>(guid), reinterpret_cast<uintptr_t>(table)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	if (guid == nullptr)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	return finish_call(s, call.record, set_config_table(s, *guid, table));
}

} // namespace

EFI_STATUS set_config_table(firmware_state &s, const EFI_GUID &guid, void *table)
{
	EFI_SYSTEM_TABLE &system = s.tables->system;
	EFI_CONFIGURATION_TABLE *entries = s.tables->config;
	UINTN count = system.NumberOfTableEntries;
	for (UINTN i = 0; i < count; i++) {
		if (std::memcmp(&entries[i].VendorGuid, &guid, sizeof(guid)) != 0)
			continue;
		if (table != nullptr) {
			entries[i].VendorTable = table;
		} else {
			// Closes the gap so the used entries stay contiguous: removing index 1 of 4 moves the
			// 2 entries behind it down, and removing the last one moves nothing.
			std::memmove(&entries[i], &entries[i + 1], (count - i - 1) * sizeof(entries[0]));
			system.NumberOfTableEntries = count - 1;
		}
		return EFI_SUCCESS;
	}
	if (table == nullptr)
		return EFI_NOT_FOUND;
	// Only a new GUID can meet a full array; replacing and removing have returned above.
	if (count == sizeof(s.tables->config) / sizeof(s.tables->config[0]))
		return EFI_OUT_OF_RESOURCES;
	entries[count] = {guid, table};
	system.NumberOfTableEntries = count + 1;
	return EFI_SUCCESS;
}

void install_config_table_services(firmware_state &s)
{
	s.tables->boot.InstallConfigurationTable = sim_install_configuration_table;
}

} // namespace simfw
