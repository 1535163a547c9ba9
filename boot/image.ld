/*
 * The image's layout. Linked at 0; every section's file offset equals its
 * address, so the file is also the memory image a PE loader builds from the
 * section table. Order: headers (0 to 0x1000), code with the entry code first,
 * the trailing table, read-only data, the payload and its size word, then
 * from the next 0x1000 boundary the data section (address_table first), and
 * in memory only: zero-initialised data, the 4 KiB stack and the 64 KiB heap.
 *
 * KERNEL_ZERO_DATA_SIZE is given on the linker's command line.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(image_start)

SECTIONS
{
	. = 0;
	.text : {
		image_start = .;
		KEEP(*(.image.header))
		. = 0x1000;
		code_start = .;
		KEEP(*(.image.entry))
		*(.text.switch_on .text.switch_on.*)
		/* One stretch, cleaned as a whole on the UEFI road, in this order. */
		stretch_start = .;
		KEEP(*(.text.stretch.1*))
		copy_clean_end = .;
		KEEP(*(.text.stretch.2*))
		KEEP(*(.text.stretch.3*))
		KEEP(*(.text.stretch.4*))
		KEEP(*(.text.stretch.5*))
		stretch_end = .;
		*(.text .text.*)
		*(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
		code_end = .;
		. = ALIGN(4);
		trailing_table = .;
		KEEP(*(.image.trailing))
		*(.rodata .rodata.* .data.rel.ro .data.rel.ro.*)
		. = ALIGN(4);
		payload_start = .;
		KEEP(*(.image.payload))
		payload_end = .;
		. = ALIGN(0x1000);
	}
	text_end = .;

	.data : {
		address_table_start = .;
		*(.got)
		address_table_end = .;
		*(.got.plt)
		*(.data .data.*)
		. = ALIGN(0x200);
	}
	file_end = .;

	.bss (NOLOAD) : {
		zero_data_start = .;
		*(.bss .bss.* COMMON)
		zero_data_end = .;
		. = ALIGN(8);
		stack_bottom = .;
		. += 0x1000;
		stack_top = .;
		. += 0x10000;
		heap_end = .;
	}

	.init_array : { KEEP(*(.init_array* .ctors*)) }
	.fini_array : { KEEP(*(.fini_array* .dtors*)) }

	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}

unpacked_size_word = payload_end - 4;

/* Header values, computed by the link. */
PE_SIZE_OF_CODE = ABSOLUTE(text_end - 0x1000);
PE_DATA_START = ABSOLUTE(text_end);
PE_DATA_FILE_SIZE = ABSOLUTE(file_end - text_end);
PE_DATA_VIRTUAL_SIZE = ABSOLUTE(((heap_end - text_end) + 0x1ff) & ~0x1ff);
PE_SIZE_OF_IMAGE = ABSOLUTE(text_end + PE_DATA_VIRTUAL_SIZE);
IMAGE_FILE_SIZE = ABSOLUTE(file_end);
TABLE_OFFSET = ABSOLUTE(trailing_table);
SIZE_WORD_OFFSET = ABSOLUTE(unpacked_size_word);

ASSERT(ABSOLUTE(boot_entry) == 0x1000, "the entry code must begin at 0x1000")
ASSERT((ABSOLUTE(uefi_image_entry) & 1) == 0, "the PE entry point must be ARM code")
ASSERT(SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0, "constructor or destructor tables are not allowed in the image")
ASSERT(payload_end - payload_start >= 4, "the image carries no payload")
ASSERT(((payload_end - payload_start - 4) & 3) == 0, "an XZ stream's length is a multiple of 4")
ASSERT((address_table_end - address_table_start) <= 64, "address_table grew: is code outside the unpacking group using the GOT?")
/* The section map keeps the section of code_start and the next one
   executable: the code that runs with the MMU on must fit in them. */
ASSERT(code_end - code_start <= 0x100000, "the code is longer than 1 MiB: the section map's two code sections no longer hold it")
/*
 * After the move's copy, the old copy still runs the clean of the copy
 * (clean_cache_range, the dispatcher, cpu_type_table and the clean
 * routines, all before copy_clean_end). The image moves only when the
 * kernel ends past boot_main_flow, so the destination, that end + MOVE_GAP
 * rounded down to 256 bytes, lies at least MOVE_GAP + 1 - 0xff bytes past
 * boot_main_flow: the copy must not reach that code.
 */
ASSERT(copy_clean_end <= boot_main_flow + MOVE_GAP + 1 - 0xff, "the clean code used after the move's copy reaches the lowest move destination")
