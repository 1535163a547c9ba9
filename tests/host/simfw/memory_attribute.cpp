// The simulated memory-attribute protocol: page attributes kept per page,
// read, set and cleared with the argument rules that UEFI publishes for it.
#include "simfw_devices.h"

#include "state.h"

namespace simfw {

namespace {

// Keeps page attributes in a sparse map from page address to bits, where a page without an entry
// has default_attributes. The static get, set and clear are the protocol's entry points: each
// journals the call, returns an injected status if there is one, and then finds its object through
// the protocol pointer; set and clear share change. A call that gets that far is added to calls,
// then checked against the object's own failure tables, and only then against the argument rules.
// Injected calls therefore do not count towards those tables.
const EFI_GUID memory_attribute_guid = EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID;

// change refuses a request with any other bit.
constexpr uint64_t page_attributes = EFI_MEMORY_RP | EFI_MEMORY_RO | EFI_MEMORY_XP;

bool valid_range(uint64_t base, uint64_t length)
{
	return length != 0 && base % EFI_PAGE_SIZE == 0 && length % EFI_PAGE_SIZE == 0;
}

} // namespace

memory_attributes::memory_attributes(firmware &fw, uint64_t default_attributes)
	: default_attributes(default_attributes), interface{}
{
	interface.protocol.GetMemoryAttributes = get;
	interface.protocol.SetMemoryAttributes = set;
	interface.protocol.ClearMemoryAttributes = clear;
	// The entry points get only the protocol pointer and cast it back to the record, so protocol
	// must sit at its start and the object must stay where it is while the protocol is in use.
	interface.owner = this;
	fw.install_protocol(fw.add_handle(), memory_attribute_guid, &interface.protocol);
}

uint64_t memory_attributes::of_page(uint64_t address) const
{
	auto page = pages.find(address & ~uint64_t(EFI_PAGE_SIZE - 1));
	return page == pages.end() ? default_attributes : page->second;
}

void memory_attributes::set_pages(uint64_t base, uint64_t length, uint64_t attributes)
{
	// Replaces the bits rather than adding to them, and takes in partly covered pages: base
	// 0x40001800 with length 0x1000 sets the pages at 0x40001000 and 0x40002000.
	for (uint64_t page = base & ~uint64_t(EFI_PAGE_SIZE - 1); page < base + length; page += EFI_PAGE_SIZE)
		pages[page] = attributes;
}

uint32_t memory_attributes::count_of(operation which) const
{
	uint32_t count = 0;
	for (const call_record &c : calls)
		count += c.which == which;
	return count;
}

EFI_STATUS EFIAPI memory_attributes::get(EFI_MEMORY_ATTRIBUTE_PROTOCOL *self, EFI_PHYSICAL_ADDRESS base,
					 UINT64 length, UINT64 *attributes)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::GetMemoryAttributes,
				     {reinterpret_cast<uintptr_t>(self), base, length, reinterpret_cast<uintptr_t>(attributes)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	memory_attributes &m = *reinterpret_cast<protocol_record *>(self)->owner;
	m.calls.push_back({operation::get, base, length, 0, EFI_SUCCESS});
	call_record &record = m.calls.back();
	// The call is already in calls, so the count starts at 1: a get_fails entry for 2 fails the
	// second get.
	auto fails = m.get_fails.find(m.count_of(operation::get));
	if (fails != m.get_fails.end())
		return finish_call(s, call.record, record.status = fails->second);
	if (attributes == nullptr || !valid_range(base, length))
		return finish_call(s, call.record, record.status = EFI_INVALID_PARAMETER);
	uint64_t first = m.of_page(base);
	// One value must hold for the whole range; when pages differ, the caller's attributes stay
	// untouched.
	for (uint64_t page = base; page < base + length; page += EFI_PAGE_SIZE)
		if (m.of_page(page) != first)
			return finish_call(s, call.record, record.status = EFI_NO_MAPPING);
	*attributes = record.attributes = first;
	return finish_call(s, call.record, EFI_SUCCESS, first);
}

EFI_STATUS memory_attributes::change(operation which, EFI_PHYSICAL_ADDRESS base, UINT64 length,
				     UINT64 attributes)
{
	calls.push_back({which, base, length, attributes, EFI_SUCCESS});
	const auto &fail_table = which == operation::set ? set_fails : clear_fails;
	auto fails = fail_table.find(count_of(which));
	if (fails != fail_table.end())
		return calls.back().status = fails->second;
	if (!valid_range(base, length) || attributes == 0 || (attributes & ~page_attributes) != 0)
		return calls.back().status = EFI_INVALID_PARAMETER;
	for (uint64_t page = base; page < base + length; page += EFI_PAGE_SIZE) {
		uint64_t now = of_page(page);
		// Clearing stores the remaining bits instead of dropping the entry, since a page without
		// one would read as default_attributes again. Clearing EFI_MEMORY_RO from a page with RO
		// and XP leaves EFI_MEMORY_XP.
		pages[page] = which == operation::set ? now | attributes : now & ~attributes;
	}
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI memory_attributes::set(EFI_MEMORY_ATTRIBUTE_PROTOCOL *self, EFI_PHYSICAL_ADDRESS base,
					 UINT64 length, UINT64 attributes)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::SetMemoryAttributes,
				     {reinterpret_cast<uintptr_t>(self), base, length, attributes});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	return finish_call(s, call.record,
			   reinterpret_cast<protocol_record *>(self)->owner->change(operation::set, base, length, attributes));
}

EFI_STATUS EFIAPI memory_attributes::clear(EFI_MEMORY_ATTRIBUTE_PROTOCOL *self, EFI_PHYSICAL_ADDRESS base,
					   UINT64 length, UINT64 attributes)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::ClearMemoryAttributes,
				     {reinterpret_cast<uintptr_t>(self), base, length, attributes});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	return finish_call(s, call.record,
			   reinterpret_cast<protocol_record *>(self)->owner->change(operation::clear, base, length, attributes));
}

} // namespace simfw
