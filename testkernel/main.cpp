/*
 * The test kernel: checks what it was entered with against the
 * expectations of its parameter block, reports over semihosting and ends the
 * emulation with status 0 (every check passed) or 1.
 */
#include "checks.h"
#include "semihosting.h"

extern "C" [[noreturn]] void kernel_main(const tk::entry_state *state);

// Called by entry.S on the kernel's own stack; never returns.
void kernel_main(const tk::entry_state *state)
{
    tk::report r;
    tk::check_registers(*state, r);
    tk::check_processor_state(*state, r);
    tk::check_hyp_state(*state, r);
    tk::check_page_directory(*state, r);
    tk::check_integrity(*state, r);
    tk::semihost_exit(tk::print_verdict(r));
    for (;;) {
    }
}
