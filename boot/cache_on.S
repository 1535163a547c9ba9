/*
 * Switching the caches on, by processor type: the on operations that
 * cpu_type_table's rows branch to, the flat section map they build and the
 * shared MMU switch. These routines lie before the stretch that the UEFI
 * road cleans: they never run on that road while the firmware's MMU is on,
 * and when they do run, the code is already in memory.
 *
 * Common contract: r4 = kernel address with caches_off_flag clear; kept:
 * r4, r5, r7, r8, sp; no stack, no memory but the page directory. An on
 * routine that builds a page directory keeps its return address in r12.
 */
	.syntax unified
	.arm

#include "cp15.inc"
#include "cpu_type_table.inc"
	/* Protection unit: region 7 from 0 over 4 GiB, enabled (size field
	   0x1f); its bit in the cacheable and write-buffer masks; full access
	   in the two-bit permission fields. */
	.equ	REGION_WHOLE_SPACE, 0x3f
	.equ	REGION_7_BIT, 1 << 7
	.equ	REGION_7_FULL_ACCESS, 3 << 14
	/* The flat map: 4096 sections in a 16 KiB directory, 16 KiB aligned;
	   the RAM window starts on 256 KiB and spans 256 sections. */
	.equ	DIRECTORY_ENTRIES, 4096
	.equ	PAGE_DIRECTORY_SIZE, 0x4000
	.equ	PAGE_DIRECTORY_ALIGN_SHIFT, 14
	.equ	WINDOW_ALIGN_SHIFT, 18
	.equ	WINDOW_SECTIONS, 256

	.section .text.switch_on, "ax", %progbits

/*
 * enable_caches_by_cpu_type: in r4 = kernel address (flag clear).
 * Runs the on slot of the matching row; clobbers r0-r3, r6, r9-r12, lr, flags.
 */
	.global	enable_caches_by_cpu_type
	.type	enable_caches_by_cpu_type, %function
enable_caches_by_cpu_type:
	mov	r3, #SLOT_ON
	b	cpu_type_dispatch
	.size	enable_caches_by_cpu_type, . - enable_caches_by_cpu_type

/*
 * build_section_table: in r4 = kernel address, r6 = cache flags.
 * Writes the 4096 flat 1 MiB sections of page_directory at
 * (r4 - 16 KiB) rounded down to 16 KiB: cacheable over the 256 MiB window
 * that starts at the directory rounded down to 256 KiB, uncached (and XN
 * on ARMv7) elsewhere; the two sections from the start of the image's
 * code are cacheable and executable too.
 * Out: r3 = page directory. Clobbers r0-r2, r9, r10, flags; keeps r12.
 */
	.global	build_section_table
	.type	build_section_table, %function
build_section_table:
	sub	r3, r4, #PAGE_DIRECTORY_SIZE
	mov	r3, r3, lsr #PAGE_DIRECTORY_ALIGN_SHIFT
	mov	r3, r3, lsl #PAGE_DIRECTORY_ALIGN_SHIFT	@ page directory, 16 KiB aligned
	/*
	 * The window [S, S + 256 MiB), S = directory rounded down to 256 KiB,
	 * holds the 256 sections from the first 1 MiB boundary at or above S.
	 * Counting in sections keeps the test free of 32-bit wrap-around.
	 */
	mov	r10, r3, lsr #WINDOW_ALIGN_SHIFT	@ S in 256 KiB units
	add	r10, r10, #3
	mov	r10, r10, lsr #2		@ first section of the window: 4 units a section
	mov	r0, #0				@ section number
1:	mov	r2, r0, lsl #SECTION_SIZE_SHIFT
	orr	r2, r2, #SECTION_AP_RW
	orr	r2, r2, #SECTION
	sub	r9, r0, r10
	cmp	r9, #WINDOW_SECTIONS
	orrlo	r2, r2, r6			@ in the window: cache flags
	orrhs	r2, r2, #SECTION_XN		@ elsewhere: uncached, XN on ARMv7
	str	r2, [r3, r0, lsl #2]
	add	r0, r0, #1
	cmp	r0, #DIRECTORY_ENTRIES
	blo	1b
	/*
	 * The section that holds the start of the image's code and the next
	 * one stay cacheable and executable wherever they are. The code is at
	 * most 1 MiB long (image.ld checks it), so the two hold all of it:
	 * the entry code that runs on after the switch-on as well as this
	 * routine, at any load address.
	 */
	adr	r1, 2f
	ldr	r0, [r1]
	add	r0, r1, r0			@ the code's start at run time
	mov	r0, r0, lsr #SECTION_SIZE_SHIFT
	mov	r2, r0, lsl #SECTION_SIZE_SHIFT
	orr	r2, r2, #SECTION_AP_RW
	orr	r2, r2, r6
	orr	r2, r2, #SECTION_B
	add	r1, r3, r0, lsl #2
	str	r2, [r1]
	add	r2, r2, #1 << SECTION_SIZE_SHIFT
	str	r2, [r1, #4]
	mov	pc, lr
2:	.word	code_start - 2b
	.size	build_section_table, . - build_section_table

/*
 * mmu_enable_common: in r0 = SCTLR value, r3 = page directory.
 * Sets M, C and W, points TTBR0 at the directory with every domain manager
 * and writes SCTLR. The write, the read-back and the return share one
 * 32-byte line, and the return address depends on the value read back, so
 * nothing runs past the switch before it has taken effect.
 * Clobbers r0, r1; keeps r12.
 */
	.balign	32
	.global	mmu_enable_common
	.type	mmu_enable_common, %function
mmu_enable_common:
	orr	r0, r0, #(CTLR_M | CTLR_C | CTLR_W)
	mcr	p15, 0, r3, c2, c0, 0		@ TTBR0 = directory, walks uncached
	mvn	r1, #~DACR_ALL_MANAGER
	mcr	p15, 0, r1, c3, c0, 0		@ DACR: all 16 domains manager
	mcr	p15, 0, r0, c1, c0, 0		@ SCTLR
	mrc	p15, 0, r0, c1, c0, 0
	sub	pc, lr, r0, lsr #32		@ lr - 0, once the read is back
	.size	mmu_enable_common, . - mmu_enable_common

/*
 * enable_section_mmu_v6 (ARM11): in r4. Strict alignment checking off and
 * the ARMv6 unaligned model on, then all of enable_section_mmu.
 * Clobbers r0-r3, r6, r9, r10, r12, flags.
 */
	.global	enable_section_mmu_v6
	.type	enable_section_mmu_v6, %function
enable_section_mmu_v6:
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #CTLR_A
	orr	r0, r0, #CTLR_U
	mcr	p15, 0, r0, c1, c0, 0
	/* fall through */
	.size	enable_section_mmu_v6, . - enable_section_mmu_v6

/*
 * enable_section_mmu: in r4. Flat section map with cache flags 0x1e, then
 * MMU, caches, write buffer and round-robin replacement on.
 * Clobbers r0-r3, r6, r9, r10, r12, flags.
 */
	.global	enable_section_mmu
	.type	enable_section_mmu, %function
enable_section_mmu:
	mov	r12, lr
	mov	r6, #SECTION_FLAGS_PRE_V7
	bl	build_section_table		@ live: r4, r12
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain the write buffer
	mcr	p15, 0, r0, c8, c7, 0		@ invalidate the TLB
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #(CTLR_I | CTLR_RR)
	orr	r0, r0, #(CTLR_SBO4 | CTLR_CP15BEN)
	bl	mmu_enable_common		@ live: r4, r12
	mov	r0, #0
	mcr	p15, 0, r0, c8, c7, 0		@ invalidate the TLB
	mov	pc, r12
	.size	enable_section_mmu, . - enable_section_mmu

/*
 * enable_section_mmu_after_invalidate: in r4. As enable_section_mmu, but
 * both caches are invalidated first and only I is added to SCTLR.
 * Clobbers r0-r3, r6, r9, r10, r12, flags.
 */
	.global	enable_section_mmu_after_invalidate
	.type	enable_section_mmu_after_invalidate, %function
enable_section_mmu_after_invalidate:
	mov	r12, lr
	mov	r6, #SECTION_FLAGS_PRE_V7
	bl	build_section_table		@ live: r4, r12
	mov	r0, #0
	mcr	p15, 0, r0, c7, c7, 0		@ invalidate both caches
	mcr	p15, 0, r0, c7, c10, 4		@ drain the write buffer
	mcr	p15, 0, r0, c8, c7, 0		@ invalidate the TLB
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #CTLR_I
	bl	mmu_enable_common		@ live: r4, r12
	mov	r0, #0
	mcr	p15, 0, r0, c8, c7, 0		@ invalidate the TLB
	mov	pc, r12
	.size	enable_section_mmu_after_invalidate, . - enable_section_mmu_after_invalidate

/*
 * enable_regions_split_caches (protection unit, separate caches): region 7
 * over the whole 4 GiB, cacheable and bufferable, full access; then the
 * protection unit and both caches on. Clobbers r0.
 */
	.global	enable_regions_split_caches
	.type	enable_regions_split_caches, %function
enable_regions_split_caches:
	mov	r0, #REGION_WHOLE_SPACE
	mcr	p15, 0, r0, c6, c7, 0		@ region 7, data
	mcr	p15, 0, r0, c6, c7, 1		@ region 7, instruction
	mov	r0, #REGION_7_BIT
	mcr	p15, 0, r0, c2, c0, 0		@ data cacheable: region 7
	mcr	p15, 0, r0, c2, c0, 1		@ instruction cacheable: region 7
	mcr	p15, 0, r0, c3, c0, 0		@ data write buffer: region 7
	mov	r0, #REGION_7_FULL_ACCESS
	mcr	p15, 0, r0, c5, c0, 0		@ data access: region 7 full
	mcr	p15, 0, r0, c5, c0, 1		@ instruction access: region 7 full
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain the write buffer
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate the instruction cache
	mcr	p15, 0, r0, c7, c6, 0		@ invalidate the data cache
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #CTLR_I
	orr	r0, r0, #(CTLR_M | CTLR_C | CTLR_W | CTLR_CP15BEN)	@ M: the protection unit
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate the instruction cache
	mcr	p15, 0, r0, c7, c6, 0		@ invalidate the data cache
	mov	pc, lr
	.size	enable_regions_split_caches, . - enable_regions_split_caches

/*
 * enable_regions_unified_cache (protection unit, one cache): region 7 over
 * the whole 4 GiB, cacheable and bufferable, full access; then the
 * protection unit and the cache on. Clobbers r0.
 */
	.global	enable_regions_unified_cache
	.type	enable_regions_unified_cache, %function
enable_regions_unified_cache:
	mov	r0, #REGION_WHOLE_SPACE
	mcr	p15, 0, r0, c6, c7, 0		@ region 7
	mov	r0, #REGION_7_BIT
	mcr	p15, 0, r0, c2, c0, 0		@ cacheable: region 7
	mcr	p15, 0, r0, c3, c0, 0		@ write buffer: region 7
	mov	r0, #REGION_7_FULL_ACCESS
	mcr	p15, 0, r0, c5, c0, 0		@ access: region 7 full
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 0		@ invalidate the unified cache
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #(CTLR_M | CTLR_C | CTLR_W)	@ M: the protection unit
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 0		@ invalidate the unified cache
	mov	pc, lr
	.size	enable_regions_unified_cache, . - enable_regions_unified_cache

/*
 * enable_caches_v7 (CPUID scheme): in r4. With an MMU (ID_MMFR0[3:0] != 0):
 * flat section map with cache flags 0x0e, short descriptors through TTBR0,
 * domain 0 client, MMU on. Without one: only the caches come on.
 * Clobbers r0-r3, r6, r9-r12, flags.
 */
	.arch	armv7-a
	.global	enable_caches_v7
	.type	enable_caches_v7, %function
enable_caches_v7:
	mov	r12, lr
	mrc	p15, 0, r0, c1, c0, 0
	tst	r0, #CTLR_CP15BEN
	bne	1f
	orr	r0, r0, #CTLR_CP15BEN
	mcr	p15, 0, r0, c1, c0, 0
	isb
1:	mrc	p15, 0, r11, c0, c1, 4		@ ID_MMFR0
	ands	r11, r11, #ID_MMFR0_VMSA	@ 0: no MMU
	movne	r6, #SECTION_FLAGS_V7
	blne	build_section_table		@ live: r4, r11, r12
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ CP15DSB
	cmp	r11, #0
	mcrne	p15, 0, r0, c8, c7, 0		@ TLBIALL
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #CTLR_TRE
	orr	r0, r0, #(CTLR_I | CTLR_RR)
	orr	r0, r0, #(CTLR_C | CTLR_W | CTLR_SBO4 | CTLR_CP15BEN)
	bic	r0, r0, #CTLR_A
	orr	r0, r0, #CTLR_U
	beq	2f
	orr	r0, r0, #CTLR_M
	mrc	p15, 0, r1, c2, c0, 2		@ TTBCR
	bic	r1, r1, #TTBCR_EAE		@ short descriptors
	bic	r1, r1, #TTBCR_PD0_N		@ all walks through TTBR0
	mcr	p15, 0, r3, c2, c0, 0		@ TTBR0 = directory, walks uncached
	mvn	r2, #~DACR_D0_CLIENT
	mcr	p15, 0, r2, c3, c0, 0		@ DACR: domain 0 client, 1-15 manager
	mcr	p15, 0, r1, c2, c0, 2		@ TTBCR
2:	mcr	p15, 0, r0, c7, c5, 4		@ CP15ISB
	mcr	p15, 0, r0, c1, c0, 0		@ SCTLR
	mrc	p15, 0, r0, c1, c0, 0
	mcr	p15, 0, r0, c7, c5, 4		@ CP15ISB
	mov	pc, r12
	.size	enable_caches_v7, . - enable_caches_v7
	.arch	armv4
