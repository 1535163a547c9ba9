/*
 * The result of a protocol look-up whose interface the caller goes on to
 * read or call through.
 */
#ifndef ORVIK_PROTOCOL_INTERFACE_H
#define ORVIK_PROTOCOL_INTERFACE_H

#include "efi.h"

// The status of a HandleProtocol or LocateProtocol call that wrote
// interface. UEFI lets a protocol be installed with a null interface: such a
// success counts as the look-up's failure and gives missing, the status the
// caller's failure path is to see. Any other status stands. interface is
// taken by reference, so it is read only once the look-up has returned.
template <typename T>
inline EFI_STATUS interface_status(EFI_STATUS status, T *const &interface, EFI_STATUS missing)
{
	return status == EFI_SUCCESS && interface == nullptr ? missing : status;
}

#endif
