/*
 * Entry at the kernel's first byte, in ARM state, from whoever unpacked it.
 * Nothing here may assume a stack or touch r0-r2 before they are saved; the
 * checksum is taken before the first store, since the stack lies inside
 * the checksummed bytes.
 */
	.syntax unified
	.arm

	.section .text.entry, "ax", %progbits
	.global	_start
	.type	_start, %function
/*
 * _start: r0-r2 and CPSR as the entry contract left them; pc = own address.
 * Saves them in r4-r7 and the start address in r8, checks that the size word
 * of the parameter block is plausible (r9 = size − 8, or 0 when not), takes
 * the checksum into r10/r11, then calls kernel_main(entry_state *) on the
 * stack at stack_top. Never returns.
 */
_start:
	mrs	r7, cpsr
	mov	r4, r0
	mov	r5, r1
	mov	r6, r2
	adr	r8, _start

	ldr	r0, 1f
2:	add	r0, pc, r0			@ r0 = kernel_parameters
	ldr	r9, [r0, #4]			@ instance size
	ldr	r1, 3f
4:	add	r1, pc, r1			@ r1 = base_end
	sub	r1, r1, r8
	add	r1, r1, #8			@ smallest instance
	cmp	r9, r1
	blo	5f
	cmp	r9, #0x10000000			@ largest: 256 MiB
	bhi	5f
	tst	r9, #3
	bne	5f
	sub	r9, r9, #8			@ checksum words are not summed
	mov	r0, r8
	add	r1, r8, r9
	bl	checksum_words
	mov	r10, r0
	mov	r11, r1
	b	6f
5:	mov	r9, #0
	mov	r10, #0
	mov	r11, #0

6:	ldr	r0, 7f
8:	add	sp, pc, r0			@ sp = stack_top
	stmdb	sp!, {r4-r11}			@ struct entry_state
	mov	r0, sp
	bl	kernel_main
9:	b	9b

1:	.word	kernel_parameters - (2b + 8)
3:	.word	base_end - (4b + 8)
7:	.word	stack_top - (8b + 8)
	.size	_start, . - _start

	.text
	.type	checksum_words, %function
/*
 * checksum_words: r0 = start, r1 = end, both word aligned, start <= end.
 * Returns r0 = sum of the words, r1 = sum of the running sums (both modulo
 * 2^32), so that a changed word changes r0 and a moved word changes r1.
 * Clobbers r2, r3, r12.
 */
checksum_words:
	mov	r2, #0
	mov	r3, #0
1:	cmp	r0, r1
	ldrlo	r12, [r0], #4
	addlo	r2, r2, r12
	addlo	r3, r3, r2
	blo	1b
	mov	r0, r2
	mov	r1, r3
	mov	pc, lr
	.size	checksum_words, . - checksum_words

	/* The stack: zeros in the binary, below stack_top (kernel.ld). */
	.section .stack, "aw", %progbits
	.balign	8
	.space	2048
