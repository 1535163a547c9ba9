/*
 * Look-up of the firmware's configuration tables.
 */
#ifndef ORVIK_CONFIG_TABLE_H
#define ORVIK_CONFIG_TABLE_H

#include "efi.h"

// The VendorTable of the first configuration table whose GUID is guid, or
// none.
void *find_config_table(EFI_GUID guid);

#endif
