/*
 * The string-routine checker's first bytes: the exception vectors, then the
 * mode word the test patches, then the entry. Loaded at 0 (QEMU's machine
 * without a board, RAM at 0), the table is the processor's own vector table;
 * loaded elsewhere (virt, RAM at 0x40000000) the processor must have VBAR,
 * which the entry points at the table. Every exception other than the
 * semihosting calls, which QEMU serves without taking one, is a failure:
 * its handler reports it and ends the emulation.
 */
	.syntax unified
	.arm

	.section .text.vectors, "ax", %progbits
	.global	_start
	.type	_start, %function
_start:
	b	reset
	b	undefined_entry
	b	svc_entry
	b	prefetch_abort_entry
	b	data_abort_entry
	b	reserved_entry
	b	irq_entry
	b	fiq_entry
	.size	_start, . - _start

/*
 * 0: check the routines. 1 to 4: the alignment self-check, one unaligned
 * word load, word store, block load or block store, whose fault must end
 * the run.
 */
	.global	check_mode
	.type	check_mode, %object
check_mode:
	.word	0
	.size	check_mode, . - check_mode

/*
 * reset: entered at _start in a privileged mode, MMU off. Sets the stack,
 * switches alignment checking on (SCTLR.A, bit 1), points VBAR at the table
 * when not loaded at 0, then calls check_main(check_mode, load address).
 * Never returns.
 */
reset:
	adr	r4, _start
	ldr	r0, 1f
2:	add	sp, pc, r0			@ sp = stack_top
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #2
	mcr	p15, 0, r0, c1, c0, 0
	cmp	r4, #0
	mcrne	p15, 0, r4, c12, c0, 0		@ VBAR
	ldr	r0, check_mode
	mov	r1, r4
	bl	check_main
3:	b	3b
1:	.word	stack_top - (2b + 8)

/*
 * The handlers: r0 = kind (the vector's number, as main.cpp names them),
 * r1 = address of the instruction that took the exception, then
 * report_exception(kind, address, fault status, fault address) on a stack
 * of their own. The fault registers exist on every processor with an MMU;
 * they are meaningful after a data abort.
 */
undefined_entry:
	mov	r0, #1
	sub	r1, lr, #4
	b	exception
svc_entry:
	mov	r0, #2
	sub	r1, lr, #4
	b	exception
prefetch_abort_entry:
	mov	r0, #3
	sub	r1, lr, #4
	b	exception
data_abort_entry:
	mov	r0, #4
	sub	r1, lr, #8
	b	exception
reserved_entry:
	mov	r0, #5
	sub	r1, lr, #4
	b	exception
irq_entry:
	mov	r0, #6
	sub	r1, lr, #4
	b	exception
fiq_entry:
	mov	r0, #7
	sub	r1, lr, #4
exception:
	mrc	p15, 0, r2, c5, c0, 0		@ data fault status
	mrc	p15, 0, r3, c6, c0, 0		@ fault address
	ldr	r4, 1f
2:	add	sp, pc, r4			@ sp = exception_stack_top
	bl	report_exception
3:	b	3b
1:	.word	exception_stack_top - (2b + 8)

/*
 * The accesses of the alignment self-check, one per kind the routines make:
 * r0 = an address that is not word aligned. Each makes its access first,
 * returns only when it does not fault, and clobbers r0-r2.
 */
	.text
	.global	unaligned_word_load
	.type	unaligned_word_load, %function
unaligned_word_load:
	ldr	r0, [r0]
	mov	pc, lr
	.size	unaligned_word_load, . - unaligned_word_load

	.global	unaligned_word_store
	.type	unaligned_word_store, %function
unaligned_word_store:
	str	r0, [r0]
	mov	pc, lr
	.size	unaligned_word_store, . - unaligned_word_store

	.global	unaligned_block_load
	.type	unaligned_block_load, %function
unaligned_block_load:
	ldmia	r0, {r1, r2}
	mov	pc, lr
	.size	unaligned_block_load, . - unaligned_block_load

	.global	unaligned_block_store
	.type	unaligned_block_store, %function
unaligned_block_store:
	stmia	r0, {r1, r2}
	mov	pc, lr
	.size	unaligned_block_store, . - unaligned_block_store
