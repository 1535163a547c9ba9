/*
 * The key-enrolment fixture's layout: headers from 0 to 0x1000, then one
 * section with code, read-only data and data (zero-initialised data as
 * zeros in the file), padded to 0x1000. File offsets equal addresses, so the
 * flat binary is the memory image that the section table describes.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(efi_main)

SECTIONS
{
	. = 0;
	.headers : {
		KEEP(*(.pe.header))
		. = 0x1000;
	}
	.text : {
		*(.text .text.*)
		*(.rodata .rodata.*)
		*(.data .data.* .got .got.plt)
		*(.bss .bss.* COMMON)
		. = ALIGN(0x1000);
	}
	section_end = .;

	.init_array : { KEEP(*(.init_array* .ctors*)) }
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note* .fini_array* .dtors*) }
}

PE_SECTION_SIZE = ABSOLUTE(section_end - 0x1000);
PE_SIZE_OF_IMAGE = ABSOLUTE(section_end);
PE_ENTRY = ABSOLUTE(efi_main);

ASSERT((PE_ENTRY & 1) == 0, "the PE entry point must be ARM code")
ASSERT(SIZEOF(.init_array) == 0, "constructor tables are not allowed: nothing would run them")
