/*
 * Entry code, reached from the branch at offset 0x20. This first form only
 * holds the layout facts the entry code owns (link_table) and stops.
 */
	.syntax unified
	.arm

	.section .image.entry, "ax", %progbits
	.global	boot_entry
	.type	boot_entry, %function
boot_entry:
	b	boot_entry

	/* link_table: five link-time words, loaded together with one LDM. */
	.align	2
	.global	link_table
link_table:
	.word	link_table
	.word	zero_data_start
	.word	zero_data_end
	.word	address_table_start
	.word	address_table_end
