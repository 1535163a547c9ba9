/*
 * The test kernel: checks what it was entered with against the
 * expectations of its parameter block, reports over semihosting and ends the
 * emulation with status 0 (every check passed) or 1.
 */
#include "checks.h"
#include "devices.h"
#include "initrd.h"
#include "input_tables.h"
#include "semihosting.h"
#include "source_tree.h"
#include "uefi.h"

extern "C" [[noreturn]] void kernel_main(const tk::entry_state *state);

namespace {

// On the UEFI road: the tree, the tables and the memory map it leads to,
// each group using what the one before found.
void check_uefi_handoff(const tk::entry_state &state, tk::report &r)
{
    const volatile tk::kernel_params &p = tk::kernel_parameters;
    if (!(p.checks & tk::expects::road) || p.road != tk::road_uefi)
        return;
    tk::uefi_handoff handoff;
    if (!tk::check_uefi_tree(state, handoff, r))
        return;
    tk::check_config_tables(state, handoff, r);
    tk::check_memory_map(handoff, r);
    tk::check_allocated(state, handoff, r);
    tk::check_display_info(handoff, r);
    tk::check_pci_bridge(handoff, r);
    tk::check_initrd(handoff, r);
    tk::check_source_tree(handoff, r);
    tk::check_input_tables(handoff, r);
}

}  // namespace

// Called by entry.S on the kernel's own stack; never returns.
void kernel_main(const tk::entry_state *state)
{
    tk::report r;
    tk::check_registers(*state, r);
    tk::check_processor_state(*state, r);
    tk::check_hyp_state(*state, r);
    tk::check_page_directory(*state, r);
    check_uefi_handoff(*state, r);
    tk::check_integrity(*state, r);
    tk::semihost_exit(tk::print_verdict(r));
    for (;;) {
    }
}
