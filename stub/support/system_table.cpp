// The firmware's system table, as the PE entry point stored it.
#include "system_table.h"

EFI_SYSTEM_TABLE *system_table_pointer = nullptr;
