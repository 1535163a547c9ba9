/*
 * The test kernel is linked at 0 and runs wherever it is entered: its code
 * reaches everything relative to the program counter. The binary is, in
 * order: code (the entry first), read-only data, the parameter block that
 * mkkernel.py patches, and the stack, all loaded as one piece. mkkernel.py
 * appends the filler and the checksum words to the end of this.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
	}
	.rodata : ALIGN(4) {
		*(.rodata .rodata.*)
	}
	.params : ALIGN(4) {
		KEEP(*(.params))
	}
	/* Zeros in the file: written only after the checksum was taken. */
	.stack : ALIGN(8) {
		*(.stack)
		stack_top = .;
	}
	base_end = .;

	/*
	 * Nothing may need writable data beyond the stack, zero-filled data or
	 * a global offset table (its entries would be absolute addresses).
	 */
	.data : { *(.data .data.*) }
	.bss : { *(.bss .bss.* COMMON) }
	.got : { *(.got .got.*) }
	ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0 && SIZEOF(.got) == 0,
		"test kernel: writable data or a global offset table")

	/DISCARD/ : {
		*(.ARM.exidx* .ARM.extab* .comment .note*)
	}
}
