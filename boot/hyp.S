/*
 * HYP-mode support. The image does its work in supervisor mode, but a
 * processor started in HYP mode must enter the kernel in HYP mode. These
 * routines put the HYP registers into a plain state and give supervisor
 * mode, through HVC #0, two services (r0 = function, r1 = argument):
 *   0: HVBAR = r1, returns r0 = 0
 *   1: continue at r1 in HYP mode, no return
 *   other: returns r0 = 0x0badca11
 * Only hyp_mode_prepare's mode test runs on processors without the
 * virtualization extensions; everything after it needs them.
 */
	.syntax unified
	.arm

#include "processor_state.inc"
#include "cp15.inc"
#include "hyp_vectors.inc"
	.equ	HVC_SET_HVBAR, 0
	.equ	HVC_JUMP, 1

	.section .text.hyp, "ax", %progbits

/*
 * hyp_mode_prepare: no arguments. Returns at once outside HYP mode. In HYP
 * mode: HVBAR = hyp_call_vectors (of the running copy, the one of its eight
 * copies that starts on a 32-byte boundary), no traps, no
 * stage-2 translation, HYP MMU and caches off, identification registers
 * passed through to PL1. No stack, no memory. Clobbers r4 (and may clobber
 * r7 in HYP mode); every other register is kept.
 */
	.global	hyp_mode_prepare
	.type	hyp_mode_prepare, %function
hyp_mode_prepare:
	mrs	r4, cpsr
	and	r4, r4, #MODE_MASK
	teq	r4, #MODE_HYP
	movne	pc, lr

	.arch	armv7-a
	.arch_extension virt
	adr	r4, hyp_call_vectors
	hyp_vectors_in_use r4, r7
	mcr	p15, 4, r4, c12, c0, 0	@ HVBAR
	mov	r4, #0
	mcr	p15, 4, r4, c1, c1, 0	@ HCR: no stage 2, no routing, no traps
	mcr	p15, 4, r4, c1, c1, 2	@ HCPTR: no coprocessor traps
	mcr	p15, 4, r4, c1, c1, 3	@ HSTR: no system-register traps
	mcr	p15, 4, r4, c1, c0, 0	@ HSCTLR: MMU, caches off; ARM, LE
	mrc	p15, 4, r4, c1, c1, 1	@ HDCR: keep only the counter split
	and	r4, r4, #HDCR_HPMN
	mcr	p15, 4, r4, c1, c1, 1

	/* SCTLR: CP15 barriers on; IT, SETEND allowed; no WXN, UWXN. */
	mrc	p15, 0, r4, c1, c0, 0
	orr	r4, r4, #CTLR_CP15BEN
	bic	r4, r4, #(CTLR_ITD | CTLR_SED)
	bic	r4, r4, #(CTLR_WXN | CTLR_UWXN)
	mcr	p15, 0, r4, c1, c0, 0

	/* PL1 reads the real MIDR and MPIDR. */
	mrc	p15, 0, r4, c0, c0, 0
	mcr	p15, 4, r4, c0, c0, 0	@ VPIDR
	mrc	p15, 0, r4, c0, c0, 5
	mcr	p15, 4, r4, c0, c0, 5	@ VMPIDR

	/* A GIC CPU interface reached through system registers: let HYP and
	   PL1 use it, and leave virtual interrupt control off. */
	mrc	p15, 0, r4, c0, c1, 1	@ ID_PFR1
	tst	r4, #ID_PFR1_GIC_SYSREG
	beq	1f
	mrc	p15, 4, r4, c12, c9, 5	@ ICC_HSRE
	orr	r4, r4, #(ICC_HSRE_SRE | ICC_HSRE_ENABLE)
	mcr	p15, 4, r4, c12, c9, 5
	isb
	mrc	p15, 4, r4, c12, c9, 5
	tst	r4, #ICC_HSRE_SRE	@ only if the enable has stuck
	beq	1f
	mov	r4, #0
	mcr	p15, 4, r4, c12, c11, 0	@ ICH_HCR
1:	mov	pc, lr
	.size	hyp_mode_prepare, . - hyp_mode_prepare

/*
 * hyp_call_vectors: only the Hyp Trap (HVC from PL1) is served; any other
 * exception taken to HYP mode stops on its vector. Eight copies, of which
 * hyp_vectors_in_use picks the one HVBAR is given.
 */
	.align	5
	.global	hyp_call_vectors
	.type	hyp_call_vectors, %function
hyp_call_vectors:
	hyp_vector_table ., hyp_call_handler
	.size	hyp_call_vectors, . - hyp_call_vectors

/*
 * hyp_call_handler: HYP mode, from an HVC of PL1. Takes r0 = function,
 * r1 = argument; returns r0 by ERET, except for function 1. Uses r0 only.
 */
	.global	hyp_call_handler
	.type	hyp_call_handler, %function
hyp_call_handler:
	teq	r0, #HVC_SET_HVBAR
	bne	1f
	mcr	p15, 4, r1, c12, c0, 0	@ HVBAR; ERET synchronises it
	mov	r0, #0
	eret
1:	teq	r0, #HVC_JUMP
	moveq	pc, r1
	movw	r0, #0xca11
	movt	r0, #0x0bad
	eret
	.size	hyp_call_handler, . - hyp_call_handler

/*
 * hvc_set_hvbar: takes r0 = vector base (32-byte aligned: the copy that
 * hyp_vectors_in_use picks). From PL1 after
 * hyp_mode_prepare: returns r0 = 0 with HVBAR set. In HYP mode the HVC is
 * taken at offset 0x08 of the current HVBAR table instead. Clobbers r1.
 */
	.global	hvc_set_hvbar
	.type	hvc_set_hvbar, %function
hvc_set_hvbar:
	mov	r1, r0
	mov	r0, #HVC_SET_HVBAR
	hvc	#0
	mov	pc, lr
	.size	hvc_set_hvbar, . - hvc_set_hvbar

/* hyp_call_jump: takes r0 = address; continues there in HYP mode. */
	.global	hyp_call_jump
	.type	hyp_call_jump, %function
hyp_call_jump:
	mov	r1, r0
	mov	r0, #HVC_JUMP
	hvc	#0
	.size	hyp_call_jump, . - hyp_call_jump
