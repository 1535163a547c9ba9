/*
 * The boot-loader door and the common path to the kernel.
 *
 * boot_entry is reached from the branch at offset 0x20 with the boot loader's
 * registers: r1 = machine number, r2 = device-tree pointer (or anything), in
 * any processor mode, MMU off. It settles supervisor mode, finds the kernel
 * address, switches the caches on now or later, and moves the image above the
 * unpacked kernel's end when the kernel would overwrite code still to run.
 * boot_main_flow then relocates address_table, clears the zero-initialised
 * data, unpacks the payload, cleans and switches off the caches and enters
 * the kernel in supervisor or HYP mode. The UEFI road joins at
 * boot_main_flow.
 *
 * Registers that live from entry to the kernel jump (the cache routines keep
 * r4, r5, r7, r8 and sp; the C++ routines keep r4-r11):
 *   r4 = kernel address, caches_off_flag in bit 0
 *   r7 = machine number
 *   r8 = tree pointer
 *   SPSR_svc (or the running mode's SPSR) = entry mode record
 *
 * At each call, "live:" names the registers whose values the code after it
 * still uses: each must be one the called routine keeps, or be set again
 * before its next use (as r2 is after read_unpacked_size).
 *
 * Everything here runs on ARMv4; the few virtualization-extension
 * instructions sit on paths that only a processor started in HYP mode takes.
 */
	.syntax unified
	.arm

#include "processor_state.inc"
#include "hyp_vectors.inc"
	.equ	KERNEL_OFFSET, 0x8000
	.equ	HEAP_SIZE, 0x10000
	.equ	PAGE_DIRECTORY_ROOM, 0x4000
	/* Caches stay off while the kernel address lies this far past the
	   zero-initialised data: 1 MiB + 16 KiB - 8. */
	.equ	EARLY_CACHE_WINDOW, 0x104000 - 8
	/* The move's gap above the kernel's end. Global, so that image.ld can
	   check that the code used after the copy lies below the lowest
	   destination. */
	.equ	MOVE_GAP, 0x900
	.global	MOVE_GAP
	.equ	MOVE_DESTINATION_ALIGN, 0x100
	.equ	COPY_STEP, 32			@ eight registers per load and store
	.equ	SEMIHOSTING_CALL, 0x123456
	.equ	SEMIHOSTING_ENTER_SVC, 0x17
	/* The mode field's two lowest bits: both 0 in user mode only. */
	.equ	MODE_PRIVILEGED_BITS, 3
	.equ	RAM_START_ESTIMATE_MASK, 0xf8000000	@ down to 128 MiB

	.section .image.entry, "ax", %progbits

/*
 * boot_entry: takes r1 = machine number, r2 = tree pointer, any mode.
 * Never returns.
 *
 * Until supervisor mode is reached the values of the road stay in r0-r7:
 * FIQ mode banks r8-r12, so whatever it wrote there would be lost with the
 * switch. r5 = the CPSR at entry, r6 = the tree pointer, both until the
 * entry mode record and r8 take them.
 */
	.global	boot_entry
	.type	boot_entry, %function
boot_entry:
	/* Record the entry state; hyp_mode_prepare changes only r4 and r7. */
	mrs	r5, cpsr
	bl	hyp_mode_prepare		@ live: r1, r2, r5
	mov	r7, r1
	mov	r6, r2

	/* User mode cannot change mode itself: ask the semihosting monitor,
	   which answers in r0 only. */
	tst	r5, #MODE_PRIVILEGED_BITS
	moveq	r0, #SEMIHOSTING_ENTER_SVC
	svceq	#SEMIHOSTING_CALL		@ live: r5, r6, r7

	/* Supervisor mode, IRQ and FIQ masked. */
	mrs	r0, cpsr
	bic	r1, r0, #MODE_MASK
	orr	r1, r1, #(MODE_SVC | PSR_I | PSR_F)
	and	r0, r0, #MODE_MASK
	teq	r0, #MODE_HYP
	bne	1f
	/* HYP mode cannot write its own mode field: return into SVC instead. */
	orr	r1, r1, #PSR_A
	msr	spsr_cxsf, r1
	adr	r0, 2f
	.arch	armv7-a
	.arch_extension virt
	msr	elr_hyp, r0
	eret
	.arch	armv4
1:	msr	cpsr_c, r1

	/* In supervisor mode now: the entry mode record, and the tree pointer
	   where the rest of the road keeps it. */
2:	msr	spsr_cxsf, r5
	mov	r8, r6

	/* RAM start: our address rounded down to 128 MiB, refined by the tree. */
	adr	r0, .
	and	r0, r0, #RAM_START_ESTIMATE_MASK
	adr	r2, layout_offsets
	ldr	r1, [r2, #LAYOUT_STACK_TOP]
	add	sp, r2, r1
	mov	r1, r8
	bl	dt_fixup_ram_start		@ live: r7, r8 (kept by the C++ routine)
	add	r4, r0, #KERNEL_OFFSET

	/*
	 * Early cache decision: caches on now, unless the kernel lies just
	 * above us: then the page directory below it and the unpacked kernel
	 * could land on code and data still in use, so the switch-on waits
	 * until after a possible move.
	 */
	adr	r0, .
	cmp	r0, r4
	bhs	3f
	adr	r2, layout_offsets
	ldr	r1, [r2, #LAYOUT_ZERO_DATA_END]
	add	r1, r2, r1
	add	r1, r1, #EARLY_CACHE_WINDOW + 8
	sub	r1, r1, #8
	cmp	r4, r1
	orrlo	r4, r4, #CACHES_OFF_FLAG
	blo	restart
3:	bl	enable_caches_by_cpu_type	@ live: r4, r7, r8

	/*
	 * Restart point: the moved copy resumes here. r9 = end of the file
	 * image, r10 = unpacked size.
	 */
restart:
	adr	r2, layout_offsets
	ldr	r1, [r2, #LAYOUT_STACK_TOP]
	add	sp, r2, r1
	ldr	r9, [r2, #LAYOUT_FILE_END]
	add	r9, r2, r9
	bl	read_unpacked_size		@ live: r4, r7, r8, r9; r2 is lost
	mov	r10, r0

	/* Overlap test: no move when the kernel lies above our heap and a
	   page directory's room, or ends below the code still to run. */
	bic	r0, r4, #CACHES_OFF_FLAG
	adr	r2, layout_offsets
	ldr	r1, [r2, #LAYOUT_STACK_TOP]
	add	r1, r2, r1
	add	r1, r1, #HEAP_SIZE + PAGE_DIRECTORY_ROOM
	cmp	r0, r1
	bhs	boot_main_flow
	add	r0, r0, r10
	adr	r1, boot_main_flow
	cmp	r0, r1
	bls	boot_main_flow

	/* The move. Destination above the kernel's end; source and length in
	   whole 32-byte steps. r11 = source start, r12 = source end,
	   r10 = destination end. */
	add	r0, r0, #MOVE_GAP
	bic	r0, r0, #(MOVE_DESTINATION_ALIGN - 1)
	adr	r11, restart
	bic	r11, r11, #(COPY_STEP - 1)
	sub	r12, r9, r11
	add	r12, r12, #(COPY_STEP - 1)
	bic	r12, r12, #(COPY_STEP - 1)
	add	r12, r11, r12
	sub	r10, r0, r11
	add	r10, r12, r10

	/* Started in HYP: the next HVC must find the handler in the copy, so
	   HVBAR moves before the copy is made. */
	mrs	r0, spsr
	and	r0, r0, #MODE_MASK
	teq	r0, #MODE_HYP
	bne	4f
	adr	r2, layout_offsets
	ldr	r0, [r2, #LAYOUT_HYP_CALL_VECTORS]
	add	r0, r2, r0
	add	r0, r0, r10
	sub	r0, r0, r12
	hyp_vectors_in_use r0, r1
	bl	hvc_set_hvbar			@ live: r4, r7, r8, r10-r12

	/* Copy from the top down: the destination overlaps the source above
	   it. From here on only the code below the lowest destination runs in
	   this copy (the linker script checks it). */
4:	ldmdb	r12!, {r0-r3, r5, r6, r9, lr}
	stmdb	r10!, {r0-r3, r5, r6, r9, lr}
	cmp	r12, r11
	bhi	4b
	sub	r5, r10, r12

	/* Write the copy, with the room of its zero data and stack, back to
	   memory so that instruction fetches see it. r5 = destination -
	   source. */
	mov	r0, r10
	adr	r2, layout_offsets
	ldr	r1, [r2, #LAYOUT_STACK_TOP]
	add	r1, r2, r1
	add	r1, r1, r5
	bl	clean_cache_range		@ live: r4, r5, r7, r8

	/* Continue at the restart point of the copy. */
	adr	r0, restart
	add	pc, r0, r5
	.size	boot_entry, . - boot_entry

/*
 * boot_main_flow: the common path. Takes r4 = kernel address with
 * caches_off_flag, r7 = machine number, r8 = tree pointer, sp = stack_top,
 * the entry mode record in the running mode's SPSR. Never returns.
 */
	.global	boot_main_flow
	.type	boot_main_flow, %function
boot_main_flow:
	/* Add the load offset to address_table, once. */
	adr	r0, link_table
	ldmia	r0, {r1, r2, r3, r10, r11}
	subs	r0, r0, r1
	beq	2f
	add	r2, r2, r0
	add	r3, r3, r0
	add	r10, r10, r0
	add	r11, r11, r0
1:	ldr	r1, [r10]
	add	r1, r1, r0
	str	r1, [r10], #4
	cmp	r10, r11
	blo	1b

	/* Clear the zero-initialised data, 16 bytes per step. */
2:	mov	r0, #0
	mov	r1, #0
	mov	r10, #0
	mov	r11, #0
3:	cmp	r2, r3
	stmialo	r2!, {r0, r1, r10, r11}
	blo	3b

	/* Caches on now if the entry put them off. */
	tst	r4, #CACHES_OFF_FLAG
	bicne	r4, r4, #CACHES_OFF_FLAG
	blne	enable_caches_by_cpu_type	@ live: r4, r7, r8

	/* Unpack; returns only on success. Heap: 64 KiB from stack_top. */
	mov	r0, r4
	adr	r2, layout_offsets
	ldr	r1, [r2, #LAYOUT_STACK_TOP]
	add	r1, r2, r1
	add	r2, r1, #HEAP_SIZE
	mov	r3, r7
	bl	unpack_kernel_payload		@ live: r4, r7, r8 (kept by the C++ routine)

	/* The kernel to memory, caches off. */
	bl	read_unpacked_size		@ live: r4, r7, r8
	add	r1, r4, r0
	mov	r0, r4
	bl	clean_cache_range		@ live: r4, r7, r8
	bl	disable_caches_by_cpu_type	@ live: r4, r7, r8

	/* Started in HYP: enter the kernel in HYP through its vectors. */
	mrs	r0, spsr
	and	r0, r0, #MODE_MASK
	teq	r0, #MODE_HYP
	bne	jump_to_kernel
	adr	r2, layout_offsets
	ldr	r0, [r2, #LAYOUT_HYP_KERNEL_ENTRY_VECTORS]
	add	r0, r2, r0
	hyp_vectors_in_use r0, r1
	bl	hvc_set_hvbar			@ live: r4, r7, r8
	.arch	armv7-a
	.arch_extension virt
	hvc	#0
	.arch	armv4
	.size	boot_main_flow, . - boot_main_flow

/*
 * read_unpacked_size: returns r0 = unpacked_size_word, read byte by byte
 * since the word follows the XZ stream at any alignment. Clobbers r1, r2.
 */
	.type	read_unpacked_size, %function
read_unpacked_size:
	adr	r2, layout_offsets
	ldr	r1, [r2, #LAYOUT_UNPACKED_SIZE_WORD]
	add	r2, r2, r1
	ldrb	r0, [r2]
	ldrb	r1, [r2, #1]
	orr	r0, r0, r1, lsl #8
	ldrb	r1, [r2, #2]
	orr	r0, r0, r1, lsl #16
	ldrb	r1, [r2, #3]
	orr	r0, r0, r1, lsl #24
	mov	pc, lr
	.size	read_unpacked_size, . - read_unpacked_size

	/* link_table: five link-time words, loaded together with one LDM. */
	.align	2
	.global	link_table
link_table:
	.word	link_table
	.word	zero_data_start
	.word	zero_data_end
	.word	address_table_start
	.word	address_table_end

	/*
	 * Distances from layout_offsets to what the entry code must find at run
	 * time. They are differences, so they hold at any load address and add
	 * no absolute word to the image.
	 */
layout_offsets:
	.equ	LAYOUT_STACK_TOP, 0
	.word	stack_top - layout_offsets
	.equ	LAYOUT_ZERO_DATA_END, 4
	.word	zero_data_end - layout_offsets
	.equ	LAYOUT_FILE_END, 8
	.word	file_end - layout_offsets
	.equ	LAYOUT_UNPACKED_SIZE_WORD, 12
	.word	unpacked_size_word - layout_offsets
	.equ	LAYOUT_HYP_CALL_VECTORS, 16
	.word	hyp_call_vectors - layout_offsets
	.equ	LAYOUT_HYP_KERNEL_ENTRY_VECTORS, 20
	.word	hyp_kernel_entry_vectors - layout_offsets
