// The Secure Boot state, from the firmware's variables.
#include "file_inputs.h"

#include "console.h"
#include "system_table.h"

namespace {

EFI_GUID global_variable_guid = EFI_GLOBAL_VARIABLE;
EFI_GUID mok_state_vendor_guid = MOK_STATE_VENDOR_GUID;

const CHAR16 secure_boot_name[] = u"SecureBoot";
const CHAR16 setup_mode_name[] = u"SetupMode";
const CHAR16 mok_state_name[] = u"MokSBStateRT";

// Reads a one-byte variable into *value; a longer one fails with
// EFI_BUFFER_TOO_SMALL and counts as a failed read.
EFI_STATUS read_byte_variable(const CHAR16 *name, EFI_GUID *guid, uint32_t *attributes,
			      uint8_t *value)
{
	UINTN size = 1;
	return system_table_pointer->RuntimeServices->GetVariable(name, guid, attributes, &size,
								  value);
}

} // namespace

secure_boot_state query_secure_boot_state()
{
	uint8_t secure_boot = 0;
	EFI_STATUS status = read_byte_variable(secure_boot_name, &global_variable_guid, nullptr,
					       &secure_boot);
	if (status == EFI_NOT_FOUND)
		return secure_boot_disabled;
	if (status != EFI_SUCCESS) {
		log_message(LOG_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
		return secure_boot_undetermined;
	}

	// A failed read leaves the byte 0: user mode.
	uint8_t setup_mode = 0;
	read_byte_variable(setup_mode_name, &global_variable_guid, nullptr, &setup_mode);
	if (secure_boot == 0 || setup_mode == 1)
		return secure_boot_disabled;

	// A first-stage boot loader's volatile word that validation is off.
	uint8_t mok_state = 0;
	uint32_t attributes = 0;
	if (read_byte_variable(mok_state_name, &mok_state_vendor_guid, &attributes, &mok_state) ==
		    EFI_SUCCESS &&
	    !(attributes & EFI_VARIABLE_NON_VOLATILE) && mok_state == 1)
		return secure_boot_disabled;

	log_message(LOG_INFO "UEFI Secure Boot is enabled.\n");
	return secure_boot_enabled;
}
