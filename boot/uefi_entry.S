/*
 * The UEFI road's way into the common path. The stub calls this as its last
 * act, after boot services are gone: the kernel address and the tree are
 * chosen, so RAM-start detection, the early cache decision and the move are
 * skipped. The processor state the firmware left (mode, MMU, HYP vectors)
 * is adapted to what boot_main_flow expects, the tree is cleaned from the
 * data cache, and the road joins boot_main_flow at its fix-up of
 * address_table.
 *
 * This routine closes the stretch that it cleans first: from
 * cpu_type_dispatch through the off and clean routines, the HYP re-entry
 * vectors and the kernel jump, to its own end. The stub runs only on ARMv7,
 * so all of it may use ARMv7 instructions.
 */
	.syntax unified
	.arm
	.arch	armv7-a
	.arch_extension virt

#include "processor_state.inc"
#include "cp15.inc"
#include "hyp_vectors.inc"

	.section .text.stretch.3, "ax", %progbits

/*
 * uefi_enter_boot_path: takes r0 = kernel address (a multiple of 0x8000),
 * r1 = tree, r2 = tree size in bytes. Any privileged mode the firmware left;
 * when the MMU is on, its map must be one to one. Never returns.
 *
 * Registers kept through the cache routines (they keep r4, r5, r7, r8, sp):
 *   r4 = kernel address, caches_off_flag in bit 0 once the mode is settled
 *   r5 = tree size, until the tree is cleaned
 *   r8 = tree
 * r9 holds the kernel address across hyp_mode_prepare, which changes r4.
 * Leaves for boot_main_flow: r4, r7 = all ones, r8, sp = stack_top and the
 * entry mode record in the running mode's SPSR.
 */
	.global	uefi_enter_boot_path
	.type	uefi_enter_boot_path, %function
uefi_enter_boot_path:
	mov	r4, r0
	mov	r8, r1
	mov	r5, r2

	/* Our own stretch to memory, while the caches are surely on. */
	adr	r2, entry_offsets
	ldr	r0, [r2, #ENTRY_STRETCH_START]
	add	r0, r2, r0
	adr	r1, uefi_enter_boot_path_end
	bl	clean_cache_range		@ live: r4, r5, r8

	/* The entry mode record: the state the firmware ran us in. */
	mrs	r0, cpsr
	msr	spsr_cxsf, r0

	/* The mapping, by mode. */
	and	r0, r0, #MODE_MASK
	teq	r0, #MODE_HYP
	bne	3f
	mrc	p15, 4, r0, c1, c0, 0		@ HSCTLR
	tst	r0, #CTLR_M
	beq	2f

	/* HYP on the firmware's HYP map: stay. HYP exceptions in ARM state,
	   and the kernel jump's HVC lands on our re-entry vectors. */
	bic	r0, r0, #HSCTLR_TE
	mcr	p15, 4, r0, c1, c0, 0
	adr	r2, entry_offsets
	ldr	r0, [r2, #ENTRY_HYP_KERNEL_ENTRY_VECTORS]
	add	r0, r2, r0
	hyp_vectors_in_use r0, r1
	mcr	p15, 4, r0, c12, c0, 0		@ HVBAR
	isb
	b	4f

	/* HYP with its MMU off: install our HYP support and do the work in
	   supervisor mode, IRQ, FIQ and asynchronous aborts masked. */
2:	mov	r9, r4
	bl	hyp_mode_prepare		@ live: r5, r8, r9 (r4 and r7 are lost)
	mov	r4, r9
	mrs	r0, cpsr
	bic	r0, r0, #MODE_MASK
	orr	r0, r0, #(MODE_SVC | PSR_I | PSR_F)
	orr	r0, r0, #PSR_A
	msr	spsr_cxsf, r0
	adr	r0, 1f
	msr	elr_hyp, r0
	eret
1:	mov	r0, #MODE_HYP
	msr	spsr_cxsf, r0
	orr	r4, r4, #CACHES_OFF_FLAG
	b	4f

	/* Any other mode: keep the firmware's map when the MMU is on;
	   otherwise the caches come on later with our own map. */
3:	mrc	p15, 0, r0, c1, c0, 0		@ SCTLR
	tst	r0, #CTLR_M
	orreq	r4, r4, #CACHES_OFF_FLAG

	/* The tree to memory; a no-op while caches_off_flag is set. */
4:	mov	r0, r8
	add	r1, r8, r5
	bl	clean_cache_range		@ live: r4, r8

	/* Our stack, no machine number, and on into the common path. */
	adr	r2, entry_offsets
	ldr	r1, [r2, #ENTRY_STACK_TOP]
	add	sp, r2, r1
	mvn	r7, #0			@ no machine number: all ones
	b	boot_main_flow

	/*
	 * Distances from entry_offsets to what this routine must find at run
	 * time; differences hold at any load address and add no absolute word.
	 */
	.align	2
entry_offsets:
	.equ	ENTRY_STRETCH_START, 0
	.word	cpu_type_dispatch - entry_offsets
	.equ	ENTRY_HYP_KERNEL_ENTRY_VECTORS, 4
	.word	hyp_kernel_entry_vectors - entry_offsets
	.equ	ENTRY_STACK_TOP, 8
	.word	stack_top - entry_offsets
uefi_enter_boot_path_end:
	.size	uefi_enter_boot_path, . - uefi_enter_boot_path
