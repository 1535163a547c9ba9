/*
 * Forced into every translation unit of the image that must reach its data
 * relative to the program counter: with hidden visibility on declarations as
 * well as definitions, the compiler never goes through the global offset
 * table, which in this image is address_table and belongs to the unpacking
 * code alone.
 */
#pragma GCC visibility push(hidden)
