// The simulated firmware's variable store: (name, vendor GUID) to attributes
// and bytes, served by GetVariable and SetVariable.
#include "state.h"

#include <cstring>

namespace simfw {

namespace {

// Variables sit in one vector of the firmware's state, and find_variable is the way in for both
// the system's services and the test's own accessors, so each side sees what the other stored. The
// services journal their calls and can be failed by injection; firmware::set_variable and
// firmware::get_variable bypass both.
uint64_t address(const void *pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// Reads up to the terminating zero, so the callers rule out a null name first.
std::u16string name_of(const CHAR16 *name)
{
	std::u16string text;
	for (; *name != 0; name++)
		text += char16_t(*name);
	return text;
}

// Names must match exactly, case included, and GUIDs byte for byte. Adding or erasing a variable
// invalidates the iterator.
std::vector<variable_record>::iterator find_variable(firmware_state &s, const std::u16string &name,
						     const EFI_GUID &guid)
{
	for (auto v = s.variables.begin(); v != s.variables.end(); ++v)
		if (v->name == name && std::memcmp(&v->guid, &guid, sizeof(guid)) == 0)
			return v;
	return s.variables.end();
}

EFI_STATUS EFIAPI sim_get_variable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes,
				   UINTN *size, void *data)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::GetVariable, {address(name), address(guid), address(attributes), address(data)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	if (name == nullptr || guid == nullptr || size == nullptr)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	auto v = find_variable(s, name_of(name), *guid);
	if (v == s.variables.end())
		return finish_call(s, call.record, EFI_NOT_FOUND);
	UINTN needed = UINTN(v->data.size());
	// Tested before data is, so a caller may ask for the size with a null buffer: for a 5-byte
	// variable, a size of 0 comes back as 5, and a second call with 5 gets the bytes.
	if (*size < needed) {
		*size = needed;
		return finish_call(s, call.record, EFI_BUFFER_TOO_SMALL, needed);
	}
	if (data == nullptr && needed != 0)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	*size = needed;
	if (needed != 0)
		std::memcpy(data, v->data.data(), needed);
	if (attributes != nullptr)
		*attributes = v->attributes;
	return finish_call(s, call.record, EFI_SUCCESS, needed);
}

// A size of 0 or attributes of 0 delete the variable.
EFI_STATUS EFIAPI sim_set_variable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN size,
				   void *data)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::SetVariable, {address(name), address(guid), attributes, size});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	if (name == nullptr || guid == nullptr || *name == 0 || (size != 0 && data == nullptr))
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	std::u16string key = name_of(name);
	auto v = find_variable(s, key, *guid);
	// Deleting a variable that does not exist is EFI_NOT_FOUND, not a silent success.
	if (size == 0 || attributes == 0) {
		if (v == s.variables.end())
			return finish_call(s, call.record, EFI_NOT_FOUND);
		s.variables.erase(v);
		return finish_call(s, call.record, EFI_SUCCESS);
	}
	const uint8_t *bytes = static_cast<const uint8_t *>(data);
	// The bytes are copied, so the caller may reuse its buffer. An existing variable takes the new
	// attributes along with the new data.
	variable_record record = {key, *guid, attributes, std::vector<uint8_t>(bytes, bytes + size)};
	if (v == s.variables.end())
		s.variables.push_back(record);
	else
		*v = record;
	return finish_call(s, call.record, EFI_SUCCESS);
}

} // namespace

void install_variable_services(firmware_state &s)
{
	s.runtime->GetVariable = sim_get_variable;
	s.runtime->SetVariable = sim_set_variable;
}

// Stores even what SetVariable refuses or treats as a deletion, such as empty data, which
// GetVariable then serves with a size of 0.
void firmware::set_variable(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes,
			    const std::vector<uint8_t> &data)
{
	auto v = find_variable(*state, name, guid);
	if (v != state->variables.end())
		state->variables.erase(v);
	state->variables.push_back({name, guid, attributes, data});
}

// Returns a copy that later changes to the store do not affect; a variable without data is still
// distinct from a missing one.
std::optional<variable> firmware::get_variable(const std::u16string &name, const EFI_GUID &guid) const
{
	auto v = find_variable(*state, name, guid);
	if (v == state->variables.end())
		return std::nullopt;
	return variable{v->attributes, v->data};
}

} // namespace simfw
