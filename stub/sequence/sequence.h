/*
 * The UEFI boot sequence's own routines that other parts of the stub call:
 * the hand-off into the common path and the processor-state record's
 * completion, both for the tree-and-exit step.
 */
#ifndef ORVIK_STUB_SEQUENCE_H
#define ORVIK_STUB_SEQUENCE_H

#include <stdint.h>

extern "C" {

// Fills words 2 and 3 of the published cpu_state_record (CPSR, and HSCTLR
// in HYP mode or SCTLR otherwise). Only after boot services are gone and only
// after a successful publish_cpu_state_and_check_lpae.
void complete_cpu_state_record();

// Joins the common unpack-and-start path with the kernel address image_addr
// (a multiple of 0x8000), the finished tree and its total size. Boot services
// must be gone. Never returns. On the host, tests supply a recorder.
[[noreturn]] void uefi_enter_boot_path(uint32_t image_addr, const void *tree, uint32_t tree_size);

} // extern "C"

#endif
