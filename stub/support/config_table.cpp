// Look-up of the firmware's configuration tables by GUID.
#include "config_table.h"

#if defined(ORVIK_HOST)
#include <string.h>
#else
#include "string_routines.h"
#endif

#include "system_table.h"

void *find_config_table(EFI_GUID guid)
{
	int32_t count = static_cast<int32_t>(system_table_pointer->NumberOfTableEntries);
	const EFI_CONFIGURATION_TABLE *tables = system_table_pointer->ConfigurationTable;
	for (int32_t i = 0; i < count; i++) {
		if (memcmp(&tables[i].VendorGuid, &guid, sizeof(guid)) == 0)
			return tables[i].VendorTable;
	}
	return nullptr;
}
