/*
 * Cache and MMU control by processor type: the three entry points, the
 * dispatcher and cpu_type_table. First form: the table holds only its
 * catch-all row, so every operation does nothing.
 *
 * Register contract of every routine here: r4 = kernel address with
 * caches_off_flag in bit 0; kept: r4, r5, r7, r8, sp; may change r0-r3, r6,
 * r9-r12, lr and the flags. No stack is used.
 */
	.syntax unified
	.arm

	.section .text.switch_on, "ax", %progbits

/* enable_caches_by_cpu_type: in r4 (flag clear); clobbers as above. */
	.global	enable_caches_by_cpu_type
	.type	enable_caches_by_cpu_type, %function
enable_caches_by_cpu_type:
	mov	r3, #8
	b	cpu_type_dispatch
	.size	enable_caches_by_cpu_type, . - enable_caches_by_cpu_type

	.section .text.stretch.1, "ax", %progbits

/*
 * cpu_type_dispatch: in r3 = slot offset in a row (8 on, 12 off, 16 clean);
 * out: jumps into the slot with r9 = MIDR; clobbers r1, r2 (r0 and r11 reach the routine unchanged).
 */
	.global	cpu_type_dispatch
	.type	cpu_type_dispatch, %function
cpu_type_dispatch:
	mrc	p15, 0, r9, c0, c0, 0
	adr	r2, cpu_type_table
1:	ldr	r1, [r2]
	eor	r9, r9, r1
	ldr	r1, [r2, #4]
	tst	r9, r1
	ldr	r1, [r2]
	eor	r9, r9, r1		@ MIDR again; the flags stay
	addne	r2, r2, #20
	bne	1b
	add	pc, r2, r3
	.size	cpu_type_dispatch, . - cpu_type_dispatch

	.macro	cpu_row value, mask, on=none, off=none, clean=none
	.word	\value
	.word	\mask
	.ifc	\on, none
	mov	pc, lr
	.else
	b	\on
	.endif
	.ifc	\off, none
	mov	pc, lr
	.else
	b	\off
	.endif
	.ifc	\clean, none
	mov	pc, lr
	.else
	b	\clean
	.endif
	.endm

	.align	2
	.global	cpu_type_table
	.type	cpu_type_table, %object
cpu_type_table:
	cpu_row	0x00000000, 0x00000000
	.size	cpu_type_table, . - cpu_type_table

/* disable_caches_by_cpu_type: clobbers as above. */
	.global	disable_caches_by_cpu_type
	.type	disable_caches_by_cpu_type, %function
disable_caches_by_cpu_type:
	mov	r3, #12
	b	cpu_type_dispatch
	.size	disable_caches_by_cpu_type, . - disable_caches_by_cpu_type

/* clean_cache_range: in r0 = start, r1 = end (exclusive); the end moves to r11. */
	.global	clean_cache_range
	.type	clean_cache_range, %function
clean_cache_range:
	mov	r11, r1
	mov	r3, #16
	b	cpu_type_dispatch
	.size	clean_cache_range, . - clean_cache_range
