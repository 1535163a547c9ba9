/*
 * The PE/COFF headers of the key-enrolment fixture, in its first 0x1000
 * bytes: a DOS stub reduced to "MZ" and e_lfanew, the PE32 headers of an
 * EFI application and one section that holds code and data. The fixture is
 * linked at 0 and reaches everything relative to the program counter, so it
 * needs no relocations; enrol.ld computes every value that depends on the
 * link.
 */
	.syntax unified

	.section .pe.header, "a", %progbits
header_start:
	.ascii	"MZ"
	.space	0x3c - 2
	.word	pe_header - header_start	@ e_lfanew

pe_header:
	.ascii	"PE\0\0"
	.hword	0x01c2			@ Machine: 32-bit ARM
	.hword	1			@ NumberOfSections
	.word	0, 0, 0			@ TimeDateStamp, symbol table, symbols
	.hword	section_table - optional_header	@ SizeOfOptionalHeader
	.hword	0x0306			@ Characteristics: executable, 32-bit, stripped
optional_header:
	.hword	0x010b			@ PE32
	.byte	2, 20			@ linker version
	.word	PE_SECTION_SIZE		@ SizeOfCode
	.word	PE_SECTION_SIZE		@ SizeOfInitializedData
	.word	0			@ SizeOfUninitializedData
	.word	PE_ENTRY		@ AddressOfEntryPoint
	.word	0x1000			@ BaseOfCode
	.word	0x1000			@ BaseOfData
	.word	0			@ ImageBase
	.word	0x1000			@ SectionAlignment
	.word	0x200			@ FileAlignment
	.hword	0, 0			@ operating-system version
	.hword	0, 0			@ image version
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
	/* Export, import, resource, exception, certificate (filled by the
	 * signing tool), base relocation: all empty. */
	.rept	6
	.word	0, 0
	.endr
section_table:
	.ascii	".text\0\0\0"
	.word	PE_SECTION_SIZE		@ VirtualSize
	.word	0x1000			@ VirtualAddress
	.word	PE_SECTION_SIZE		@ SizeOfRawData
	.word	0x1000			@ PointerToRawData
	.word	0, 0			@ relocations, line numbers
	.hword	0, 0
	.word	0xe0000060		@ code, initialised data, execute, read, write
