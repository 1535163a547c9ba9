// The stub's settings back at their initial values, for tests that parse.
#ifndef ORVIK_TEST_SETTINGS_H
#define ORVIK_TEST_SETTINGS_H

#include "console.h"
#include "graphics_request.h"
#include "options.h"

inline void reset_settings()
{
	message_threshold = 7;
	opt_noinitrd = 0;
	opt_novamap = 0;
	opt_disable_early_pci_dma = 0;
	efi_list_flag = 0;
	graphics_mode_request = {};
}

#endif
