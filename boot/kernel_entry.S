/*
 * The jump into the kernel, and the HYP vectors through which a boot that
 * started in HYP mode re-enters HYP mode for it. These lie in the stretch
 * that the UEFI road cleans from the data cache before it runs them.
 *
 * All three take r4 = kernel address (bit 0 clear), r7 = machine number,
 * r8 = tree pointer, and never return.
 */
	.syntax unified
	.arm

#include "cp15.inc"
#include "hyp_vectors.inc"

	.section .text.stretch.2, "ax", %progbits

/*
 * hyp_kernel_entry_vectors: HVBAR just before the kernel jump. The HVC of a
 * PL1 mode (Hyp Trap, 0x14) enters the kernel in HYP mode; an HVC already in
 * HYP mode (0x08) comes from the UEFI road that stayed on the firmware's HYP
 * mapping, which must be switched off first. Anything else stops here.
 * Eight copies, of which hyp_vectors_in_use picks the one HVBAR is given.
 */
	.align	5
	.global	hyp_kernel_entry_vectors
	.type	hyp_kernel_entry_vectors, %function
hyp_kernel_entry_vectors:
	hyp_vector_table hyp_mmu_off_then_enter, jump_to_kernel
	.size	hyp_kernel_entry_vectors, . - hyp_kernel_entry_vectors

/* jump_to_kernel: r0 = 0, r1 = machine number, r2 = tree, pc = kernel. */
	.global	jump_to_kernel
	.type	jump_to_kernel, %function
jump_to_kernel:
	mov	r0, #0
	mov	r1, r7
	mov	r2, r8
	mov	pc, r4
	.size	jump_to_kernel, . - jump_to_kernel

/*
 * hyp_mmu_off_then_enter: HYP mode only. Clears HSCTLR's M and C bits,
 * then jump_to_kernel. Clobbers r0.
 */
	.arch	armv7-a
	.global	hyp_mmu_off_then_enter
	.type	hyp_mmu_off_then_enter, %function
hyp_mmu_off_then_enter:
	mrc	p15, 4, r0, c1, c0, 0	@ HSCTLR
	bic	r0, r0, #(CTLR_M | CTLR_C)
	mcr	p15, 4, r0, c1, c0, 0
	isb
	b	jump_to_kernel
	.size	hyp_mmu_off_then_enter, . - hyp_mmu_off_then_enter
