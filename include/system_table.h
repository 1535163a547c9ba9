/*
 * The firmware's system table, stored by the PE entry point before anything
 * else runs. Every firmware service of the stub is reached through it.
 */
#ifndef ORVIK_SYSTEM_TABLE_H
#define ORVIK_SYSTEM_TABLE_H

#include "efi.h"

extern EFI_SYSTEM_TABLE *system_table_pointer;

#endif
