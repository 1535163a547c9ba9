/*
 * What the UEFI road hands over about devices: the display-information
 * table, and a PCI bridge as the image's exit left it.
 */
#pragma once

#include "uefi.h"

namespace tk {

// The display-information table among the configuration tables: absent, or
// once, every one of its 64 bytes as expected, in allocated memory.
void check_display_info(const uefi_handoff &handoff, report &r);

// The Command register of the expected bridge, read through the ECAM
// configuration space of the tree's generic PCI host node.
void check_pci_bridge(const uefi_handoff &handoff, report &r);

}  // namespace tk
