/*
 * The first 0x1000 bytes of the image: the entry words that a boot loader
 * runs, the boot header, the PE/COFF headers that UEFI firmware reads, and
 * after the code the trailing table. Every value that depends on the link
 * comes from an absolute symbol of boot/image.ld.
 */
	.syntax unified
	.arm

	.section .image.header, "ax", %progbits
header_start:
	/* Two identical EORs cancel out; their first bytes spell "MZ". */
	.word	0xe2255a4d
	.word	0xe2255a4d
	.rept	6
	mov	r0, r0
	.endr
	b	boot_entry

	/* boot_header */
	.word	0x016f2818		@ boot_magic
	.word	0			@ image_start: position independent
	.word	IMAGE_FILE_SIZE		@ image_end
	.word	0x04030201		@ byte_order_word
	.word	0x45454545		@ table_marker
	.word	TABLE_OFFSET		@ table_offset
	.word	pe_header - header_start	@ e_lfanew

pe_header:
	.ascii	"PE\0\0"
	.hword	0x01c2			@ Machine: ARM/Thumb-mixing 32-bit ARM
	.hword	2			@ NumberOfSections
	.word	0, 0, 0			@ TimeDateStamp, symbol table, symbols
	.hword	section_table - optional_header	@ SizeOfOptionalHeader
	.hword	0x0306			@ Characteristics
optional_header:
	.hword	0x010b			@ PE32
	.byte	2, 20			@ linker version
	.word	PE_SIZE_OF_CODE		@ SizeOfCode
	.word	PE_DATA_VIRTUAL_SIZE	@ SizeOfInitializedData
	.word	0			@ SizeOfUninitializedData
	.word	uefi_image_entry - header_start	@ AddressOfEntryPoint
	.word	0x1000			@ BaseOfCode
	.word	PE_DATA_START		@ BaseOfData
	.word	0			@ ImageBase
	.word	0x1000			@ SectionAlignment
	.word	0x200			@ FileAlignment
	.hword	0, 0			@ operating-system version
	.hword	3, 0			@ image version
	.hword	0, 0			@ subsystem version
	.word	0			@ Win32VersionValue
	.word	PE_SIZE_OF_IMAGE	@ SizeOfImage
	.word	0x1000			@ SizeOfHeaders
	.word	0			@ CheckSum
	.hword	10			@ Subsystem: EFI application
	.hword	0			@ DllCharacteristics
	.word	0, 0, 0, 0		@ stack and heap reserve and commit
	.word	0			@ LoaderFlags
	.word	(section_table - data_directories) / 8	@ NumberOfRvaAndSizes
data_directories:
	.rept	6
	.word	0, 0
	.endr
section_table:
	.ascii	".text\0\0\0"
	.word	PE_SIZE_OF_CODE		@ VirtualSize
	.word	0x1000			@ VirtualAddress
	.word	PE_SIZE_OF_CODE		@ SizeOfRawData
	.word	0x1000			@ PointerToRawData
	.word	0, 0			@ relocations, line numbers
	.hword	0, 0
	.word	0x60000020		@ code, execute, read
	.ascii	".data\0\0\0"
	.word	PE_DATA_VIRTUAL_SIZE	@ VirtualSize
	.word	PE_DATA_START		@ VirtualAddress
	.word	PE_DATA_FILE_SIZE	@ SizeOfRawData
	.word	PE_DATA_START		@ PointerToRawData
	.word	0, 0
	.hword	0, 0
	.word	0xc0000040		@ initialised data, read, write
	/* Filler up to the code; the linker pads with zeros after these. */
	mov	r0, r0
	mov	r0, r0

	/* trailing_table: one size_record, then the end marker. */
	.section .image.trailing, "a", %progbits
	.word	6			@ record_words
	.ascii	"KLSZ"			@ record_tag
	.word	SIZE_WORD_OFFSET	@ size_word_offset
	.word	KERNEL_ZERO_DATA_SIZE	@ kernel_zero_data_size
	.word	0x8000			@ kernel_offset
	.word	0x10000			@ heap_size
	.word	0			@ end of table
