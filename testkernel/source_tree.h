/*
 * Which tree the UEFI road copied: a property of the root node that only
 * the expected source tree carries (a "dtb=" file's, not the firmware's).
 */
#pragma once

#include "report.h"
#include "uefi.h"

namespace tk {

// When expected: the root node of the tree at r2 has the named property.
void check_source_tree(const uefi_handoff &handoff, report &r);

}  // namespace tk
