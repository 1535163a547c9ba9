/*
 * Cache and MMU control by processor type: the dispatcher, cpu_type_table,
 * the switch-off and clean entry points and their routines. All of it lies
 * at the start of the stretch that the UEFI road cleans before it switches
 * anything off, in this order; the switch-on side is in cache_on.S.
 *
 * Common contract: r4 = kernel address with caches_off_flag in bit 0;
 * kept: r4, r5, r7, r8, sp; may change r0-r3, r6, r9-r12, lr and the flags.
 * No stack, no memory but cpu_type_table and, for the reading clean, the
 * image's own code area. Each routine returns to lr.
 */
	.syntax unified
	.arm

#include "processor_state.inc"
#include "cp15.inc"
#include "cpu_type_table.inc"
	/* Clean by index (ARM940T, ARM946E-S): where the segment and the index
	   sit in the operand, and their highest values. */
	.equ	DCACHE_SEGMENT_SHIFT, 5
	.equ	DCACHE_LAST_SEGMENT, 7
	.equ	DCACHE_INDEX_SHIFT, 26
	.equ	DCACHE_LAST_INDEX, 63
	/* Clean by reading, without a cache type register. */
	.equ	READ_CLEAN_SIZE, 0x10000
	.equ	READ_CLEAN_LINE, 32

	.section .text.stretch.1, "ax", %progbits

/*
 * cpu_type_dispatch: in r3 = slot offset in a row (SLOT_ON, SLOT_OFF,
 * SLOT_CLEAN).
 * Reads MIDR into r9, takes the first row with
 * ((MIDR ^ value) & mask) == 0 and jumps into its slot, with r9 = MIDR and
 * r0, r3, r11 as the entry point left them. Clobbers r1, r2, flags.
 */
	.global	cpu_type_dispatch
	.type	cpu_type_dispatch, %function
cpu_type_dispatch:
	mrc	p15, 0, r9, c0, c0, 0		@ MIDR
	adr	r2, cpu_type_table
1:	ldr	r1, [r2]
	eor	r9, r9, r1
	ldr	r1, [r2, #4]
	tst	r9, r1
	ldr	r1, [r2]
	eor	r9, r9, r1			@ MIDR again; the flags stay
	addne	r2, r2, #ROW_SIZE
	bne	1b
	add	pc, r2, r3
	.size	cpu_type_dispatch, . - cpu_type_dispatch

/*
 * One row: MIDR value, mask, then the on, off and clean slots, one
 * instruction each: a branch to the routine, or a plain return for "none".
 */
	.macro	cpu_slot routine
	.ifc	\routine, none
	mov	pc, lr
	.else
	b	\routine
	.endif
	.endm

	.macro	cpu_row value, mask, on, off, clean
	.word	\value
	.word	\mask
	cpu_slot \on
	cpu_slot \off
	cpu_slot \clean
	.endm

	.align	2
	.global	cpu_type_table
	.type	cpu_type_table, %object
cpu_type_table:
	/* ARM processors older than ARM7 */
	cpu_row	0x41000000, 0xff00f000, none, none, none
	/* ARM7 parts 0x700-0x71f */
	cpu_row	0x41007000, 0xfff8fe00, none, none, none
	/* ARM720T */
	cpu_row	0x41807200, 0xffffff00, enable_section_mmu, disable_section_mmu, none
	/* ARM740T: protection unit, unified cache */
	cpu_row	0x41007400, 0xff00ff00, enable_regions_unified_cache, disable_regions_unified_cache, invalidate_unified_cache
	/* ARM940T, ARM946E-S: protection unit, split caches */
	cpu_row	0x41009400, 0xff00ff00, enable_regions_split_caches, disable_regions_split_caches, clean_dcache_by_index
	/* ARM926EJ-S */
	cpu_row	0x41069260, 0xff0ffff0, enable_section_mmu, disable_section_mmu, clean_dcache_by_test
	/* other ARM7 processors, any implementer */
	cpu_row	0x00007000, 0x0000f000, none, none, none
	/* StrongARM, implementer 0x44 */
	cpu_row	0x4401a100, 0xffffffe0, enable_section_mmu, disable_section_mmu, clean_dcache_by_reading
	/* StrongARM, implementer 0x69 */
	cpu_row	0x6901b110, 0xfffffff0, enable_section_mmu, disable_section_mmu, clean_dcache_by_reading
	/* implementer 0x56, ARMv5TE, parts 0x690-0x69f */
	cpu_row	0x56056900, 0xffffff00, enable_section_mmu, disable_section_mmu, clean_dcache_by_reading
	/* implementer 0x56, variant 1, ARMv5TE, parts 0x800-0x8ff */
	cpu_row	0x56158000, 0xfffff000, enable_section_mmu, disable_section_mmu, clean_dcache_by_test
	/* implementer 0x56, ARMv5TE, any other part */
	cpu_row	0x56050000, 0xff0f0000, enable_section_mmu, disable_section_mmu, clean_dcache_by_test
	/* implementer 0x66, part 0x526, odd revision */
	cpu_row	0x66015261, 0xff01fff1, enable_section_mmu_after_invalidate, disable_section_mmu, clean_whole_dcache
	/* any ARMv4T */
	cpu_row	0x00020000, 0x000f0000, enable_section_mmu, disable_section_mmu, clean_dcache_by_reading
	/* any ARMv5TE */
	cpu_row	0x00050000, 0x000f0000, enable_section_mmu, disable_section_mmu, clean_dcache_by_reading
	/* any ARMv5TEJ */
	cpu_row	0x00060000, 0x000f0000, enable_section_mmu, disable_section_mmu, clean_dcache_by_test
	/* ARM11: ARMv6, parts 0xb00-0xbff */
	cpu_row	0x0007b000, 0x000ff000, enable_section_mmu_v6, disable_section_mmu, clean_caches_v6
	/* CPUID scheme: ARMv7 and later */
	cpu_row	0x000f0000, 0x000f0000, enable_caches_v7, disable_caches_v7, clean_caches_v7
	/* every other processor */
	cpu_row	0x00000000, 0x00000000, none, none, none
	.size	cpu_type_table, . - cpu_type_table

/*
 * disable_caches_by_cpu_type: runs the off slot of the matching row.
 * Clobbers r0-r3, r6, r9-r12, lr, flags.
 */
	.global	disable_caches_by_cpu_type
	.type	disable_caches_by_cpu_type, %function
disable_caches_by_cpu_type:
	mov	r3, #SLOT_OFF
	b	cpu_type_dispatch
	.size	disable_caches_by_cpu_type, . - disable_caches_by_cpu_type

/*
 * clean_cache_range: in r0 = start, r1 = end (exclusive), r4 with
 * caches_off_flag. The end moves to r11, since the dispatcher uses r1 and
 * r2. Clobbers r0-r3, r6, r9-r12, lr, flags.
 */
	.global	clean_cache_range
	.type	clean_cache_range, %function
clean_cache_range:
	mov	r11, r1
	mov	r3, #SLOT_CLEAN
	b	cpu_type_dispatch
	.size	clean_cache_range, . - clean_cache_range

/* Off routines. None looks at caches_off_flag; none touches the I bit. */

/* disable_section_mmu: MMU, data cache and write buffer off. Clobbers r0. */
	.type	disable_section_mmu, %function
disable_section_mmu:
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #(CTLR_M | CTLR_C | CTLR_W)
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c7, 0		@ invalidate both caches
	mcr	p15, 0, r0, c8, c7, 0		@ invalidate the TLB
	mov	pc, lr
	.size	disable_section_mmu, . - disable_section_mmu

/*
 * disable_caches_v7: MMU and data cache off. CP15BEN is set by then: the
 * clean of the same row runs first. Clobbers r0.
 */
	.type	disable_caches_v7, %function
disable_caches_v7:
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #(CTLR_M | CTLR_C)
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c8, c7, 0		@ TLBIALL
	mcr	p15, 0, r0, c7, c5, 6		@ BPIALL
	mcr	p15, 0, r0, c7, c10, 4		@ CP15DSB
	mcr	p15, 0, r0, c7, c5, 4		@ CP15ISB
	mov	pc, lr
	.size	disable_caches_v7, . - disable_caches_v7

/* disable_regions_split_caches: protection unit, data cache, write buffer off. Clobbers r0. */
	.type	disable_regions_split_caches, %function
disable_regions_split_caches:
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #(CTLR_M | CTLR_C | CTLR_W)
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain the write buffer
	mcr	p15, 0, r0, c7, c6, 0		@ invalidate the data cache
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate the instruction cache
	mov	pc, lr
	.size	disable_regions_split_caches, . - disable_regions_split_caches

/* disable_regions_unified_cache: protection unit, cache, write buffer off. Clobbers r0. */
	.type	disable_regions_unified_cache, %function
disable_regions_unified_cache:
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #(CTLR_M | CTLR_C | CTLR_W)
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 0		@ invalidate the unified cache
	mov	pc, lr
	.size	disable_regions_unified_cache, . - disable_regions_unified_cache

/*
 * Clean routines: in r0 = start, r11 = end, r4 with caches_off_flag,
 * r9 = MIDR. While the flag is set they leave the data cache alone.
 */

/*
 * clean_dcache_by_reading: fills the data cache with clean lines by reading
 * twice its size from the running code on, so every dirty line is written
 * back. Without a cache type register (CTR reads as MIDR): 64 KiB, 32-byte
 * lines. Clobbers r0-r3, r10, flags.
 */
	.type	clean_dcache_by_reading, %function
clean_dcache_by_reading:
	tst	r4, #CACHES_OFF_FLAG
	movne	pc, lr
	mov	r1, #READ_CLEAN_SIZE		@ bytes to read
	mov	r2, #READ_CLEAN_LINE		@ line
	mrc	p15, 0, r3, c0, c0, 1		@ CTR
	teq	r3, r9
	beq	1f
	and	r10, r3, #CTR_D_SIZE
	mov	r10, r10, lsr #CTR_D_SIZE_SHIFT
	mov	r1, #0x400			@ twice the reported size: 0x400 << size field
	mov	r1, r1, lsl r10
	tst	r3, #CTR_D_M			@ sizes times 1.5
	addne	r1, r1, r1, lsr #1
	and	r10, r3, #CTR_D_LEN
	mov	r10, r10, lsr #CTR_D_LEN_SHIFT
	mov	r2, #8
	mov	r2, r2, lsl r10			@ line: 8 bytes << length field
1:	mov	r10, pc
	bic	r10, r10, #63			@ from our code, 64-byte aligned
	add	r1, r10, r1
2:	ldr	r3, [r10], r2
	cmp	r10, r1
	blo	2b
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate the instruction cache
	mcr	p15, 0, r0, c7, c6, 0		@ invalidate the data cache
	mcr	p15, 0, r0, c7, c10, 4		@ drain the write buffer
	mov	pc, lr
	.size	clean_dcache_by_reading, . - clean_dcache_by_reading

/* clean_dcache_by_test: test, clean and invalidate until clean. Clobbers r0, flags. */
	.type	clean_dcache_by_test, %function
clean_dcache_by_test:
	tst	r4, #CACHES_OFF_FLAG
	movne	pc, lr
1:	mrc	p15, 0, APSR_nzcv, c7, c14, 3	@ Z once the data cache is clean
	bne	1b
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate the instruction cache
	mcr	p15, 0, r0, c7, c10, 4		@ drain the write buffer
	mov	pc, lr
	.size	clean_dcache_by_test, . - clean_dcache_by_test

/*
 * clean_dcache_by_index: clean and invalidate every data-cache entry,
 * segments 7 to 0, indexes 63 to 0. Clobbers r0, r1, flags.
 */
	.type	clean_dcache_by_index, %function
clean_dcache_by_index:
	tst	r4, #CACHES_OFF_FLAG
	movne	pc, lr
	mov	r1, #(DCACHE_LAST_SEGMENT << DCACHE_SEGMENT_SHIFT)
1:	orr	r0, r1, #(DCACHE_LAST_INDEX << DCACHE_INDEX_SHIFT)
2:	mcr	p15, 0, r0, c7, c14, 2		@ clean and invalidate the entry
	subs	r0, r0, #(1 << DCACHE_INDEX_SHIFT)
	bcs	2b
	subs	r1, r1, #(1 << DCACHE_SEGMENT_SHIFT)
	bcs	1b
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate the instruction cache
	mcr	p15, 0, r0, c7, c10, 4		@ drain the write buffer
	mov	pc, lr
	.size	clean_dcache_by_index, . - clean_dcache_by_index

/* clean_whole_dcache: one whole-cache clean (ARMv6 form). Clobbers r0, flags. */
	.type	clean_whole_dcache, %function
clean_whole_dcache:
	tst	r4, #CACHES_OFF_FLAG
	movne	pc, lr
	mov	r0, #0
	mcr	p15, 0, r0, c7, c14, 0		@ clean and invalidate the data cache
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate the instruction cache
	mcr	p15, 0, r0, c7, c10, 4		@ drain the write buffer
	mov	pc, lr
	.size	clean_whole_dcache, . - clean_whole_dcache

/*
 * invalidate_unified_cache: a write-through unified cache holds nothing
 * dirty, so invalidating it is all its clean needs. Clobbers r0, flags.
 */
	.type	invalidate_unified_cache, %function
invalidate_unified_cache:
	tst	r4, #CACHES_OFF_FLAG
	movne	pc, lr
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 0		@ invalidate the unified cache
	mov	pc, lr
	.size	invalidate_unified_cache, . - invalidate_unified_cache

/*
 * clean_caches_v6 (ARM11): whole data and unified cache cleaned unless the
 * flag is set; the instruction cache is invalidated and the write buffer
 * drained either way. Clobbers r0, flags.
 */
	.type	clean_caches_v6, %function
clean_caches_v6:
	mov	r0, #0
	tst	r4, #CACHES_OFF_FLAG
	mcreq	p15, 0, r0, c7, c14, 0		@ clean and invalidate the data cache
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate the instruction cache
	mcreq	p15, 0, r0, c7, c15, 0		@ clean and invalidate the unified cache
	mcr	p15, 0, r0, c7, c10, 4		@ CP15DSB
	mov	pc, lr
	.size	clean_caches_v6, . - clean_caches_v6

/*
 * clean_caches_v7 (CPUID scheme): unless the flag is set, one whole-cache
 * clean where ID_MMFR1 offers it, else DCCIMVAC over [r0, r11) line by
 * line with the smallest data-cache line; then the barriers and ICIALLU.
 * Clobbers r0-r3, r11, flags.
 */
	.arch	armv7-a
	.type	clean_caches_v7, %function
clean_caches_v7:
	mrc	p15, 0, r2, c1, c0, 0
	tst	r2, #CTLR_CP15BEN
	bne	1f
	orr	r2, r2, #CTLR_CP15BEN
	mcr	p15, 0, r2, c1, c0, 0
	isb
1:	tst	r4, #CACHES_OFF_FLAG
	bne	3f
	mrc	p15, 0, r2, c0, c1, 5		@ ID_MMFR1
	tst	r2, #ID_MMFR1_L1_WHOLE
	mcrne	p15, 0, r0, c7, c14, 0		@ clean and invalidate the data cache
	bne	3f
	mrc	p15, 0, r2, c0, c0, 1		@ CTR
	and	r2, r2, #CTR_DMINLINE
	mov	r2, r2, lsr #CTR_DMINLINE_SHIFT
	mov	r3, #4
	mov	r2, r3, lsl r2			@ line in bytes
	sub	r3, r2, #1
	bic	r0, r0, r3			@ first line
	sub	r11, r11, #1
	bic	r11, r11, r3			@ last line
	cmp	r0, r11
	bhi	3f
	/* Stop on equality, so a range that ends at the top of memory ends too. */
2:	mcr	p15, 0, r0, c7, c14, 1		@ DCCIMVAC
	cmp	r0, r11
	addne	r0, r0, r2
	bne	2b
3:	mcr	p15, 0, r0, c7, c10, 4		@ CP15DSB
	mcr	p15, 0, r0, c7, c5, 0		@ ICIALLU
	mcr	p15, 0, r0, c7, c10, 4		@ CP15DSB
	mcr	p15, 0, r0, c7, c5, 4		@ CP15ISB
	mov	pc, lr
	.size	clean_caches_v7, . - clean_caches_v7
	.arch	armv4
