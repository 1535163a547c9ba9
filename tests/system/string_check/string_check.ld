/*
 * The checker is linked at 0 and runs wherever it is loaded: its code
 * reaches everything relative to the program counter. The binary holds the
 * vectors first, then code and read-only data; the stacks follow it in RAM,
 * outside the file. The work areas live on the stack.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.text.vectors))
		*(.text .text.*)
	}
	.rodata : ALIGN(4) {
		*(.rodata .rodata.*)
	}

	/* Nothing may need initialised or zeroed data, or a global offset
	 * table (its entries would be absolute addresses). */
	.data : { *(.data .data.*) }
	.bss : { *(.bss .bss.* COMMON) }
	.got : { *(.got .got.*) }
	ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0 && SIZEOF(.got) == 0,
		"string check: writable data or a global offset table")

	.stack (NOLOAD) : ALIGN(8) {
		. += 0x4000;
		stack_top = .;
		. += 0x400;
		exception_stack_top = .;
	}

	/DISCARD/ : {
		*(.ARM.exidx* .ARM.extab* .comment .note*)
	}
}
