/*
 * The unpacking heap: a bump allocator over [heap_start, heap_end), the XZ
 * decoder's only source of memory. Blocks are 8-byte aligned and never given
 * back one by one; the heap is empty again when the last live block is
 * released.
 */
#include "xz_hooks.h"
#include "unpack_state.h"

namespace unpacking {

uint32_t heap_start;
uint32_t heap_end;
uint32_t heap_bump_pointer;
int32_t heap_block_count;

} // namespace unpacking

using namespace unpacking;

extern "C" {

// A block of size bytes at the current position rounded up to 8, or null
// when the size is 0x80000000 or more (nothing changes) or when the block
// would reach the heap's last byte. A refused request leaves the pointer past
// the heap, so every later request is refused until the count returns to 0.
// The arithmetic is done in 64 bits and the pointer saturates at 0xffffffff,
// so that a pointer past the heap can never wrap round to below it.
void *heap_alloc(uint32_t size)
{
	if (static_cast<int32_t>(size) < 0)
		return nullptr;
	const uint32_t position = heap_bump_pointer != 0 ? heap_bump_pointer : heap_start;
	const uint64_t block = (static_cast<uint64_t>(position) + 7) & ~static_cast<uint64_t>(7);
	const uint64_t block_end = block + size;
	heap_bump_pointer = block_end > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(block_end);
	if (block_end >= heap_end)
		return nullptr;
	heap_block_count++;
	return reinterpret_cast<void *>(static_cast<uintptr_t>(block));
}

// Counts one block as released; the address is not looked at. When the
// count reaches exactly 0 the whole heap is free again.
void heap_release(void *)
{
	heap_block_count--;
	if (heap_block_count == 0)
		heap_bump_pointer = heap_start;
}

} // extern "C"
