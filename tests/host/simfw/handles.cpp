// The simulated firmware's handle database: handles in the order they were
// made, each holding protocol interfaces by GUID. HandleProtocol,
// LocateHandle, LocateProtocol and LocateDevicePath serve from it; a test
// may have a call of HandleProtocol or LocateProtocol answered with a null
// interface instead.
#include "state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace simfw {

namespace {

// Keeps handles and their interfaces in creation order and answers the lookup services by linear
// search over them. A service first goes through begin_call, then returns an injected status, then
// checks its arguments, and only then consults the database or gives a null answer. Tests fill the
// database with add_handle and install_protocol. Those methods work on the state directly, so they
// are neither journaled nor failed.
const EFI_GUID device_path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// Handles are opaque to the system; these values are never dereferenced.
constexpr uintptr_t first_handle = 0x0f000000;
// The counter is raised by one before it is scaled, so the first handle is 0x0f000010 and the
// second 0x0f000020.
constexpr uintptr_t handle_step = 0x10;

uint64_t address(const void *pointer) { return reinterpret_cast<uintptr_t>(pointer); }

bool same_guid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

handle_record *find_handle(firmware_state &s, EFI_HANDLE handle)
{
	for (handle_record &h : s.handles)
		if (h.handle == handle)
			return &h;
	return nullptr;
}

// A null result is ambiguous: the protocol may be absent or installed with a null interface.
// Callers that must tell the two apart ask holds().
void *find_interface(const handle_record &h, const EFI_GUID &protocol)
{
	for (const auto &[guid, interface] : h.protocols)
		if (same_guid(guid, protocol))
			return interface;
	return nullptr;
}

bool holds(const handle_record &h, const EFI_GUID &protocol)
{
	for (const auto &entry : h.protocols)
		if (same_guid(entry.first, protocol))
			return true;
	return false;
}

uint16_t node_length(const EFI_DEVICE_PATH_PROTOCOL *node)
{
	// The length is stored low byte first: bytes 0x18 and 0x01 give 0x0118, or 280. Reading it
	// bytewise needs no alignment, which nodes in a packed path don't have.
	return uint16_t(node->Length[0] | node->Length[1] << 8);
}

// The subtype is not looked at, so the end of one instance of a multi-instance path counts as an
// end too.
bool is_end(const EFI_DEVICE_PATH_PROTOCOL *node) { return node->Type == 0x7f; }

// The bytes of a device path before its first end node; 0 for a malformed
// path (a node shorter than its header).
size_t path_bytes(const EFI_DEVICE_PATH_PROTOCOL *path)
{
	size_t size = 0;
	const uint8_t *at = reinterpret_cast<const uint8_t *>(path);
	while (!is_end(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(at + size))) {
		uint16_t length = node_length(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(at + size));
		// The length covers the 4-byte header, so less is malformed; a length of 0 would keep the
		// loop on the same node for good.
		if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL))
			return 0;
		size += length;
	}
	return size;
}

// True when prefix (without its end node) is a whole-node prefix of path.
bool is_path_prefix(const EFI_DEVICE_PATH_PROTOCOL *prefix, size_t prefix_size,
		    const EFI_DEVICE_PATH_PROTOCOL *path)
{
	const uint8_t *a = reinterpret_cast<const uint8_t *>(prefix);
	const uint8_t *b = reinterpret_cast<const uint8_t *>(path);
	size_t at = 0;
	// Steps by the lengths found in path. A prefix with nodes of 20 and 12 bytes moves at from 0
	// to 20 to 32 and matches; a prefix of size 0 matches any path.
	while (at < prefix_size) {
		const auto *node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(b + at);
		uint16_t length = node_length(node);
		// The end check comes first and keeps the walk inside path when it is the shorter one. A
		// node that would reach beyond the prefix is refused before the comparison, so memcmp
		// never reads past prefix_size.
		if (is_end(node) || length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || at + length > prefix_size ||
		    std::memcmp(a + at, b + at, length) != 0)
			return false;
		at += length;
	}
	return true;
}

EFI_STATUS EFIAPI sim_handle_protocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::HandleProtocol, {address(handle), address(protocol), address(interface)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	if (protocol == nullptr || interface == nullptr)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	// Comes after the argument check, since it writes through interface, and before the lookup, so
	// even an unknown handle gets success with a null interface.
	if (call.null_interface) {
		*interface = nullptr;
		return finish_call(s, call.record, EFI_SUCCESS);
	}
	handle_record *h = find_handle(s, handle);
	// An unknown handle and a missing protocol get the same status, and the caller's pointer is
	// cleared.
	if (h == nullptr || !holds(*h, *protocol)) {
		*interface = nullptr;
		return finish_call(s, call.record, EFI_UNSUPPORTED);
	}
	*interface = find_interface(*h, *protocol);
	return finish_call(s, call.record, EFI_SUCCESS, address(*interface));
}

EFI_STATUS EFIAPI sim_locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *key,
				    UINTN *size, EFI_HANDLE *buffer)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::LocateHandle, {type, address(protocol), address(key), address(buffer)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	// Searching by registration is not offered, so any type besides these two is invalid. A
	// protocol is required only for ByProtocol.
	if (size == nullptr || (type == ByProtocol && protocol == nullptr) ||
	    (type != ByProtocol && type != AllHandles))
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	std::vector<EFI_HANDLE> found;
	// For AllHandles the short circuit keeps protocol, which may then be null, from being
	// dereferenced.
	for (const handle_record &h : s.handles)
		if (type == AllHandles || holds(h, *protocol))
			found.push_back(h.handle);
	if (found.empty())
		return finish_call(s, call.record, EFI_NOT_FOUND);
	UINTN needed = UINTN(found.size() * sizeof(EFI_HANDLE));
	// Tested before the buffer, so a probe with size 0 and a null buffer learns the size: three
	// handles of 8 bytes report 24. A null buffer is an error only when the size given would
	// suffice.
	if (*size < needed) {
		*size = needed;
		return finish_call(s, call.record, EFI_BUFFER_TOO_SMALL, needed);
	}
	if (buffer == nullptr)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	*size = needed;
	std::memcpy(buffer, found.data(), needed);
	return finish_call(s, call.record, EFI_SUCCESS, needed);
}

// The registration is journaled but has no influence on the search.
EFI_STATUS EFIAPI sim_locate_protocol(const EFI_GUID *protocol, void *registration, void **interface)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::LocateProtocol, {address(protocol), address(registration), address(interface)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	if (protocol == nullptr || interface == nullptr)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	if (call.null_interface) {
		*interface = nullptr;
		return finish_call(s, call.record, EFI_SUCCESS);
	}
	// With several providers, the handle made first wins.
	for (const handle_record &h : s.handles)
		if (holds(h, *protocol)) {
			*interface = find_interface(h, *protocol);
			return finish_call(s, call.record, EFI_SUCCESS, address(*interface));
		}
	*interface = nullptr;
	return finish_call(s, call.record, EFI_NOT_FOUND);
}

// The handle with the protocol whose device path is the longest whole-node
// prefix of *path; *path is advanced past the nodes it matched.
EFI_STATUS EFIAPI sim_locate_device_path(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **path,
					 EFI_HANDLE *device)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::LocateDevicePath, {address(protocol), address(path), address(device)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	if (protocol == nullptr || path == nullptr || *path == nullptr || device == nullptr)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	const handle_record *best = nullptr;
	size_t best_size = 0;
	for (const handle_record &h : s.handles) {
		// A handle takes part only if it has both a device path and the protocol asked for.
		auto *own = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(find_interface(h, device_path_guid));
		if (own == nullptr || !holds(h, *protocol))
			continue;
		size_t size = path_bytes(own);
		// The test against null lets a zero-length match become the first candidate. The strict
		// comparison keeps the earlier handle when two match equally long.
		if (is_path_prefix(own, size, *path) && (best == nullptr || size > best_size)) {
			best = &h;
			best_size = size;
		}
	}
	// Without a match, neither *device nor *path is touched.
	if (best == nullptr)
		return finish_call(s, call.record, EFI_NOT_FOUND);
	*device = best->handle;
	*path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(*path) + best_size);
	return finish_call(s, call.record, EFI_SUCCESS, address(best->handle));
}

} // namespace

void install_handle_services(firmware_state &s)
{
	EFI_BOOT_SERVICES &boot = s.tables->boot;
	boot.HandleProtocol = sim_handle_protocol;
	boot.LocateHandle = sim_locate_handle;
	boot.LocateProtocol = sim_locate_protocol;
	boot.LocateDevicePath = sim_locate_device_path;
}

// The counter only goes up here, so each handle made gets a value of its own, and none is null.
EFI_HANDLE firmware::add_handle()
{
	firmware_state &s = *state;
	EFI_HANDLE handle = reinterpret_cast<EFI_HANDLE>(first_handle + handle_step * (s.handles_made++ + 1));
	s.handles.push_back({handle, {}});
	return handle;
}

// Stores the pointer and not the object behind it, so the interface must outlive its use.
void firmware::install_protocol(EFI_HANDLE handle, const EFI_GUID &protocol, void *interface)
{
	handle_record *h = find_handle(*state, handle);
	if (h == nullptr) {
		std::fprintf(stderr, "simfw: install_protocol on an unknown handle\n");
		std::abort();
	}
	// Replacing an existing entry keeps each GUID at most once per handle, so find_interface and
	// holds agree on one entry.
	for (auto &entry : h->protocols)
		if (same_guid(entry.first, protocol)) {
			entry.second = interface;
			return;
		}
	h->protocols.push_back({protocol, interface});
}

// An unknown handle is ignored, unlike in install_protocol. The handle stays in the database even
// without protocols, and a search for AllHandles still returns it.
void firmware::remove_protocol(EFI_HANDLE handle, const EFI_GUID &protocol)
{
	handle_record *h = find_handle(*state, handle);
	if (h == nullptr)
		return;
	std::erase_if(h->protocols, [&](const auto &entry) { return same_guid(entry.first, protocol); });
}

std::vector<EFI_HANDLE> firmware::handles_with(const EFI_GUID &protocol) const
{
	std::vector<EFI_HANDLE> found;
	for (const handle_record &h : state->handles)
		if (holds(h, protocol))
			found.push_back(h.handle);
	return found;
}

} // namespace simfw
