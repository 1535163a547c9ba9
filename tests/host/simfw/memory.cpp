// Pages, pools and the memory map of the simulated firmware. Pages come
// top-down from free memory, as firmware usually hands them out; every pool
// gets pages of its own type, so pools appear in the map like the firmware's
// pool pages do. New pools are filled with a pattern, never zeros, and freed
// ones are overwritten, so that code that relies on either shows. Under
// AddressSanitizer every byte that is not handed out (free pages, freed
// pools, the bytes of a pool's last page past its size) is poisoned.
#include "state.h"

#include <cstring>

#include "sanitizer.h"

namespace simfw {

namespace {

// Keeps the simulated memory as an ordered list of blocks, each with a map type, an attribute and
// an owner, and serves the page, pool and map services from it. A call through the table reaches a
// sim_ wrapper, which journals it, returns an injected status if there is one, and otherwise runs
// the plain function of the same name. Both allocators claim their pages with set_range, which
// splits, relabels and rejoins blocks and moves the map key on. Pools also have an entry in
// s.pools, keyed by start address, which free_pool needs.
constexpr uint8_t fresh_pool_pattern = 0xa5;
constexpr uint8_t freed_pool_pattern = 0x5a;

// Accepts the types UEFI defines and those from 0x70000000 up, which it leaves to vendors and OS
// loaders; the gap between is refused.
bool valid_type(EFI_MEMORY_TYPE type)
{
	return type < EfiMaxMemoryType || type >= 0x70000000u;
}

// Splits the block that holds address so that a block starts there.
void split_at(firmware_state &s, uint64_t address)
{
	for (size_t i = 0; i < s.blocks.size(); i++) {
		block &b = s.blocks[i];
		if (address > b.start && address < b.end()) {
			// tail.pages is worked out before b.pages shrinks, because b.end() depends on it;
			// after the insert b may dangle, hence the return. A 16-page block at 0x40000000 split
			// at 0x40004000 becomes 4 pages and 12.
			block tail = b;
			tail.start = address;
			tail.pages = (b.end() - address) / EFI_PAGE_SIZE;
			b.pages = (address - b.start) / EFI_PAGE_SIZE;
			s.blocks.insert(s.blocks.begin() + i + 1, tail);
			return;
		}
	}
}

// Joins neighbours that agree in everything.
void coalesce(firmware_state &s)
{
	for (size_t i = 1; i < s.blocks.size();) {
		block &left = s.blocks[i - 1];
		const block &right = s.blocks[i];
		// held_by counts too, so pages and pools of one type stay apart and range_held_by can tell
		// them from each other. Two adjacent pools of one type do merge; their sizes live on in
		// s.pools.
		if (left.type == right.type && left.attribute == right.attribute &&
		    left.held_by == right.held_by) {
			left.pages += right.pages;
			s.blocks.erase(s.blocks.begin() + i);
		} else {
			i++;
		}
	}
}

// The highest free run of pages that ends at or below limit (inclusive);
// 0 when there is none.
uint64_t find_top_down(const firmware_state &s, uint64_t pages, uint64_t limit)
{
	for (size_t i = s.blocks.size(); i-- > 0;) {
		const block &b = s.blocks[i];
		if (b.held_by != owner::free)
			continue;
		uint64_t end = b.end();
		// UINT64_MAX means no limit and is left out because limit + 1 would wrap to 0. A limit of
		// 0x40002fff gives an end of 0x40003000, while 0x40002ffe rounds down to 0x40002000, since
		// the last page must fit whole.
		if (limit != UINT64_MAX && end > limit + 1)
			end = (limit + 1) & ~uint64_t(EFI_PAGE_SIZE - 1);
		if (end <= b.start || (end - b.start) / EFI_PAGE_SIZE < pages)
			continue;
		return end - pages * EFI_PAGE_SIZE;
	}
	return 0;
}

EFI_STATUS allocate_pages(firmware_state &s, EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
			  UINTN pages, EFI_PHYSICAL_ADDRESS *memory)
{
	if (memory == nullptr || !valid_type(memory_type) || type > AllocateAddress)
		return EFI_INVALID_PARAMETER;
	if (pages == 0)
		return EFI_INVALID_PARAMETER;
	uint64_t start;
	if (type == AllocateAddress) {
		start = *memory;
		if (start % EFI_PAGE_SIZE != 0)
			return EFI_INVALID_PARAMETER;
		if (!range_held_by(s, start, pages, owner::free))
			return EFI_NOT_FOUND;
	} else {
		start = find_top_down(s, pages, type == AllocateMaxAddress ? *memory : UINT64_MAX);
		if (start == 0)
			return EFI_OUT_OF_RESOURCES;
	}
	set_range(s, start, pages, memory_type, EFI_MEMORY_WB, owner::pages);
	unpoison_memory(reinterpret_cast<void *>(start), pages * EFI_PAGE_SIZE);
	*memory = start;
	return EFI_SUCCESS;
}

EFI_STATUS free_pages(firmware_state &s, EFI_PHYSICAL_ADDRESS memory, UINTN pages)
{
	if (memory % EFI_PAGE_SIZE != 0)
		return EFI_INVALID_PARAMETER;
	// Ownership is checked per page, not per allocation, so a caller may free part of a run or
	// several neighbouring runs at once, but not pool pages.
	if (pages == 0 || !range_held_by(s, memory, pages, owner::pages))
		return EFI_NOT_FOUND;
	set_range(s, memory, pages, EfiConventionalMemory, EFI_MEMORY_WB, owner::free);
	poison_memory(reinterpret_cast<void *>(memory), pages * EFI_PAGE_SIZE);
	return EFI_SUCCESS;
}

EFI_STATUS get_memory_map(firmware_state &s, UINTN *map_size, EFI_MEMORY_DESCRIPTOR *map,
			  UINTN *map_key, UINTN *descriptor_size, UINT32 *descriptor_version)
{
	if (map_size == nullptr)
		return EFI_INVALID_PARAMETER;
	std::vector<EFI_MEMORY_DESCRIPTOR> descriptors = current_map(s);
	UINTN stride = s.options.descriptor_size;
	UINTN needed = static_cast<UINTN>(descriptors.size()) * stride;
	if (descriptor_size != nullptr)
		*descriptor_size = stride;
	if (descriptor_version != nullptr)
		*descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
	// The size is checked before the pointers, so a first call with size 0 and a null map learns
	// the size and stride. Five descriptors at a stride of 48 need 240 bytes.
	if (*map_size < needed) {
		*map_size = needed;
		return EFI_BUFFER_TOO_SMALL;
	}
	if (map == nullptr || map_key == nullptr)
		return EFI_INVALID_PARAMETER;
	uint8_t *out = reinterpret_cast<uint8_t *>(map);
	for (size_t i = 0; i < descriptors.size(); i++) {
		// The stride may exceed the record, so callers must step by descriptor_size; the bytes
		// between records are zeroed.
		std::memset(out + i * stride, 0, stride);
		std::memcpy(out + i * stride, &descriptors[i], sizeof(EFI_MEMORY_DESCRIPTOR));
	}
	*map_size = needed;
	*map_key = s.map_key;
	return EFI_SUCCESS;
}

EFI_STATUS allocate_pool(firmware_state &s, EFI_MEMORY_TYPE type, UINTN size, void **buffer)
{
	if (buffer == nullptr || !valid_type(type))
		return EFI_INVALID_PARAMETER;
	void *pool = take_pool(s, type, size);
	if (pool == nullptr)
		return EFI_OUT_OF_RESOURCES;
	*buffer = pool;
	return EFI_SUCCESS;
}

EFI_STATUS free_pool(firmware_state &s, void *buffer)
{
	auto pool = s.pools.find(reinterpret_cast<uintptr_t>(buffer));
	if (pool == s.pools.end())
		return EFI_INVALID_PARAMETER;
	uint64_t pages = pool->second.pages;
	// The tail past the pool's size is still poisoned, so the whole run is opened before the fill,
	// which AddressSanitizer would otherwise report.
	unpoison_memory(buffer, pages * EFI_PAGE_SIZE);
	std::memset(buffer, freed_pool_pattern, pages * EFI_PAGE_SIZE);
	poison_memory(buffer, pages * EFI_PAGE_SIZE);
	set_range(s, pool->first, pages, EfiConventionalMemory, EFI_MEMORY_WB, owner::free);
	s.pools.erase(pool);
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI sim_allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
				     EFI_PHYSICAL_ADDRESS *memory)
{
	firmware_state &s = current();
	// The journal entry is made before the arguments are checked, so a null memory is recorded as
	// address 0 rather than read.
	call_start call = begin_call(s, service::AllocatePages,
				     {type, memory_type, pages, memory ? *memory : 0});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	EFI_STATUS status = allocate_pages(s, type, memory_type, pages, memory);
	return finish_call(s, call.record, status, status == EFI_SUCCESS ? *memory : 0);
}

EFI_STATUS EFIAPI sim_free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::FreePages, {memory, pages});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	return finish_call(s, call.record, free_pages(s, memory, pages));
}

EFI_STATUS EFIAPI sim_get_memory_map(UINTN *map_size, EFI_MEMORY_DESCRIPTOR *map, UINTN *map_key,
				     UINTN *descriptor_size, UINT32 *descriptor_version)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::GetMemoryMap,
				     {map_size ? *map_size : 0, reinterpret_cast<uintptr_t>(map)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	EFI_STATUS status = get_memory_map(s, map_size, map, map_key, descriptor_size, descriptor_version);
	return finish_call(s, call.record, status, map_size ? *map_size : 0);
}

EFI_STATUS EFIAPI sim_allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void **buffer)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::AllocatePool, {type, size});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	EFI_STATUS status = allocate_pool(s, type, size, buffer);
	return finish_call(s, call.record, status,
			   status == EFI_SUCCESS ? reinterpret_cast<uintptr_t>(*buffer) : 0);
}

EFI_STATUS EFIAPI sim_free_pool(void *buffer)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::FreePool, {reinterpret_cast<uintptr_t>(buffer)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	return finish_call(s, call.record, free_pool(s, buffer));
}

} // namespace

void set_range(firmware_state &s, uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type,
	       uint64_t attribute, owner held_by)
{
	uint64_t end = start + pages * EFI_PAGE_SIZE;
	// With both ends split, each block lies wholly inside or wholly outside the range, so the loop
	// relabels no page beyond it.
	split_at(s, start);
	split_at(s, end);
	for (block &b : s.blocks) {
		if (b.start >= start && b.end() <= end) {
			b.type = type;
			b.attribute = attribute;
			b.held_by = held_by;
		}
	}
	coalesce(s);
	// Any allocation or free, pools included, makes an earlier key stale, even when the resulting
	// map looks the same.
	s.map_key++;
}

bool range_held_by(const firmware_state &s, uint64_t start, uint64_t pages, owner held_by)
{
	uint64_t end = start + pages * EFI_PAGE_SIZE;
	if (pages == 0 || end < start)
		return false;
	// covered is how far the range is proven from its start. It relies on blocks in ascending
	// order: a gap leaves covered behind, and the walk ends in false.
	uint64_t covered = start;
	for (const block &b : s.blocks) {
		if (b.end() <= covered || b.start > covered)
			continue;
		if (b.held_by != held_by)
			return false;
		covered = b.end();
		if (covered >= end)
			return true;
	}
	return false;
}

void *take_pool(firmware_state &s, EFI_MEMORY_TYPE type, size_t size)
{
	// A size of 0 still takes a page, so the pool has an address of its own; all of that page is
	// then poisoned. A size of 4097 takes 2 pages, with the last 4095 bytes poisoned.
	uint64_t pages = size == 0 ? 1 : (size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
	uint64_t start = find_top_down(s, pages, UINT64_MAX);
	if (start == 0)
		return nullptr;
	set_range(s, start, pages, type, EFI_MEMORY_WB, owner::pool);
	s.pools[start] = {pages, size, type};
	void *pool = reinterpret_cast<void *>(start);
	unpoison_memory(pool, pages * EFI_PAGE_SIZE);
	std::memset(pool, fresh_pool_pattern, pages * EFI_PAGE_SIZE);
	// The bytes after the pool are not the caller's.
	poison_memory(static_cast<uint8_t *>(pool) + size, pages * EFI_PAGE_SIZE - size);
	return pool;
}

std::vector<EFI_MEMORY_DESCRIPTOR> current_map(const firmware_state &s)
{
	std::vector<EFI_MEMORY_DESCRIPTOR> map;
	for (const block &b : s.blocks) {
		if (!map.empty()) {
			EFI_MEMORY_DESCRIPTOR &last = map.back();
			// Blocks that differ only in held_by become one descriptor, so the map does not show
			// who holds the memory.
			if (last.Type == b.type && last.Attribute == b.attribute &&
			    last.PhysicalStart + last.NumberOfPages * EFI_PAGE_SIZE == b.start) {
				last.NumberOfPages += b.pages;
				continue;
			}
		}
		map.push_back({b.type, b.start, 0, b.pages, b.attribute});
	}
	return map;
}

void install_memory_services(firmware_state &s)
{
	EFI_BOOT_SERVICES &boot = s.tables->boot;
	boot.AllocatePages = sim_allocate_pages;
	boot.FreePages = sim_free_pages;
	boot.GetMemoryMap = sim_get_memory_map;
	boot.AllocatePool = sim_allocate_pool;
	boot.FreePool = sim_free_pool;
}

} // namespace simfw
