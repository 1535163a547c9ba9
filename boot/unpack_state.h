/*
 * The unpacking state: six words in the image's zero-initialised data,
 * cleared by the entry code before unpack_kernel_payload runs. The unpacking
 * code reaches them only through address_table.
 *
 * They live in a namespace of their own because the link's layout already
 * names the heap's end address "heap_end"; with C++ linkage the variables
 * keep their names without clashing with that symbol.
 */
#ifndef ORVIK_BOOT_UNPACK_STATE_H
#define ORVIK_BOOT_UNPACK_STATE_H

#include <stdint.h>

namespace unpacking {

extern uint32_t heap_start;        // the heap's first address
extern uint32_t heap_end;          // the first address past the heap
extern uint32_t heap_bump_pointer; // next free address; 0: not used yet
extern int32_t heap_block_count;   // live blocks
extern uint32_t unpack_destination; // recorded output address
extern uint32_t machine_number;     // recorded machine number

} // namespace unpacking

#endif
