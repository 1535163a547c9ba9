// File services of the simulated firmware: volumes, files, the file
// protocol, device paths from text, and LoadFile2 providers.
#include "files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "state.h"

namespace simfw {

namespace {

// Serves read-only files from memory through UEFI protocols. Each sim_ function journals its call,
// answers an injected failure first, and then hands the work to the object behind the protocol
// pointer. A test sets up volumes and files; OpenVolume makes a root handle, Open makes further
// handles from an open one, and Read, GetInfo and Close work on those. Volumes and handles are
// given out by address, so their records must not move. Text conversion gets no object argument
// and goes through active_files, so a file_services must exist while it is used.
const EFI_GUID simple_file_system_guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
const EFI_GUID device_path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID device_path_from_text_guid = EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;
const EFI_GUID load_file2_guid = EFI_LOAD_FILE2_PROTOCOL_GUID;
const EFI_GUID file_info_guid = EFI_FILE_INFO_ID;

// ConvertTextToDevicePath has no self pointer, so this is how the service finds its object; the
// constructor sets it and the destructor clears it.
file_services *active_files = nullptr;

// Copies up to the terminating zero, so the text must not be null.
std::u16string text_of(const CHAR16 *text)
{
	std::u16string result;
	for (; *text != 0; text++)
		result += char16_t(*text);
	return result;
}

// Each char becomes one UTF-16 unit without decoding, which suits ASCII text.
std::u16string widen(const std::string &text) { return std::u16string(text.begin(), text.end()); }

// The bytes of a device path up to and including its first End node.
std::vector<uint8_t> whole_path(const EFI_DEVICE_PATH_PROTOCOL *path)
{
	const uint8_t *at = reinterpret_cast<const uint8_t *>(path);
	size_t size = 0;
	for (;;) {
		// A node's length is little-endian in its bytes 2 and 3 and includes the 4-byte header.
		uint16_t length = uint16_t(at[size + 2] | at[size + 3] << 8);
		// A length below 4 cannot step past its own header, and zero would loop forever, so it
		// ends the walk as an End node does.
		if (at[size] == 0x7f || length < 4) {
			size += 4;
			break;
		}
		size += length;
	}
	return std::vector<uint8_t>(at, at + size);
}

} // namespace

// One open file handle (or a volume's root): the interface first.
struct file_services::handle_state {
	// state_of casts the caller's protocol pointer straight to this record, which works only while
	// this member is first.
	EFI_FILE_PROTOCOL protocol;
	file_services *owner;
	sim_volume *volume;
	sim_file *file; // none for the root
	std::u16string key; // the file's name on its volume
	std::u16string name;
	// Counts bytes in a file but entries in a directory.
	uint64_t position;
	// Cleared by close while the record stays, so later use of a closed handle can still be
	// recognised.
	bool open;
};

struct sim_volume {
	EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol; // first: the interface is this record
	file_services *owner;
	EFI_HANDLE handle;
	std::string text;
	// Its data pointer is given to the handle database, so the vector must not change once
	// installed.
	std::vector<uint8_t> path; // with End
	std::map<std::u16string, sim_file> files;
	EFI_STATUS open_volume_status;
	// Zero makes the status apply to each open; otherwise it names the one open that fails,
	// counted over all volumes together.
	uint32_t open_volume_nth;
};

namespace {

file_services::handle_state *state_of(EFI_FILE_PROTOCOL *file)
{
	return reinterpret_cast<file_services::handle_state *>(file);
}

uint64_t address(const void *pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// Each member is a service of the firmware's journal: a failure injected
// for it is answered at once, before the object sees the call.
EFI_STATUS EFIAPI sim_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **file, const CHAR16 *name,
			   UINT64 mode, UINT64 attributes)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::Open, {address(self), address(file), address(name), mode});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	// Only plain reading is simulated, so modes that write or create are refused before the file
	// is looked up.
	if (mode != EFI_FILE_MODE_READ || attributes != 0)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	EFI_STATUS status = state_of(self)->owner->open(state_of(self), file, name);
	// The result is read only on success: open refuses a null file pointer, and on failure nothing
	// has been stored there.
	return finish_call(s, call.record, status, status == EFI_SUCCESS ? address(*file) : 0);
}

EFI_STATUS EFIAPI sim_close(EFI_FILE_PROTOCOL *self)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::Close, {address(self)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	return finish_call(s, call.record, state_of(self)->owner->close(state_of(self)));
}

EFI_STATUS EFIAPI sim_read(EFI_FILE_PROTOCOL *self, UINTN *size, void *buffer)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::Read, {address(self), address(size), address(buffer)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	EFI_STATUS status = state_of(self)->owner->read(state_of(self), size, buffer);
	return finish_call(s, call.record, status, status == EFI_SUCCESS ? *size : 0);
}

EFI_STATUS EFIAPI sim_get_info(EFI_FILE_PROTOCOL *self, const EFI_GUID *type, UINTN *size, void *buffer)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::GetInfo, {address(self), address(type), address(size), address(buffer)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	return finish_call(s, call.record, state_of(self)->owner->get_info(state_of(self), type, size, buffer));
}

EFI_STATUS EFIAPI sim_open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self, EFI_FILE_PROTOCOL **root)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::OpenVolume, {address(self), address(root)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	sim_volume *volume = reinterpret_cast<sim_volume *>(self);
	EFI_STATUS status = volume->owner->open_volume(volume, root);
	return finish_call(s, call.record, status, status == EFI_SUCCESS ? address(*root) : 0);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI sim_convert_text(const CHAR16 *text)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::ConvertTextToDevicePath, {address(text)});
	if (call.injected) {
		// The caller gets just a pointer, so the injected status shows in the journal while the
		// caller sees null.
		finish_call(s, call.record, *call.injected);
		return nullptr;
	}
	EFI_DEVICE_PATH_PROTOCOL *path = active_files->convert(text);
	finish_call(s, call.record, path != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND, address(path));
	return path;
}

// A null buffer asks for the size and any other buffer asks for the data; the provider's optional
// fields replace the normal answer at each stage.
EFI_STATUS load_file(load_file2_provider &p, EFI_DEVICE_PATH_PROTOCOL *path, BOOLEAN boot_policy, UINTN *size,
		     void *buffer)
{
	// Recorded before any check, so refused calls are listed too, and with the size the caller
	// passed in, which is overwritten below.
	p.calls.push_back({path ? whole_path(path) : std::vector<uint8_t>{}, boot_policy != 0,
			   size ? *size : 0, reinterpret_cast<uintptr_t>(buffer)});
	if (size == nullptr)
		return EFI_INVALID_PARAMETER;
	if (buffer == nullptr) {
		*size = p.probe_size.value_or(UINTN(p.data.size()));
		return p.probe_result.value_or(EFI_BUFFER_TOO_SMALL);
	}
	// A load_result of EFI_SUCCESS acts as if none were set, and the data is still copied.
	if (p.load_result && *p.load_result != EFI_SUCCESS)
		return *p.load_result;
	// The reported size may differ from the data: with 100 bytes of data and a loaded_size of 120,
	// 100 bytes are copied, 120 are reported, and the last 20 stay as the caller left them.
	UINTN size_out = p.loaded_size.value_or(UINTN(p.data.size()));
	if (*size < size_out) {
		*size = size_out;
		return EFI_BUFFER_TOO_SMALL;
	}
	std::memcpy(buffer, p.data.data(), std::min<size_t>(size_out, p.data.size()));
	*size = size_out;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI sim_load_file(EFI_LOAD_FILE2_PROTOCOL *self, EFI_DEVICE_PATH_PROTOCOL *path,
				BOOLEAN boot_policy, UINTN *size, void *buffer)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::LoadFile, {address(self), address(path), address(size), address(buffer)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	// The cast needs the protocol to be the first member of load_file2_provider.
	EFI_STATUS status = load_file(*reinterpret_cast<load_file2_provider *>(self), path, boot_policy, size, buffer);
	// The size is journaled on failure too, so a probe's entry shows the size it was told.
	return finish_call(s, call.record, status, size != nullptr ? *size : 0);
}

} // namespace

std::vector<uint8_t> device_path_node(uint8_t type, uint8_t subtype, const std::vector<uint8_t> &data)
{
	// The length covers the header: 16 bytes of data give 20, stored as 14 00. It has 16 bits, so
	// data may be at most 65531 bytes.
	uint16_t length = uint16_t(4 + data.size());
	std::vector<uint8_t> node = {type, subtype, uint8_t(length), uint8_t(length >> 8)};
	node.insert(node.end(), data.begin(), data.end());
	return node;
}

// The name is stored as little-endian UTF-16 with a terminating zero: "ab" makes 6 bytes of data
// and a node of 10.
std::vector<uint8_t> file_path_node(const std::u16string &name)
{
	std::vector<uint8_t> data;
	for (char16_t unit : name) {
		data.push_back(uint8_t(unit));
		data.push_back(uint8_t(unit >> 8));
	}
	data.push_back(0);
	data.push_back(0);
	return device_path_node(4, 4, data);
}

std::vector<uint8_t> end_node() { return {0x7f, 0xff, 4, 0}; }

// Only the first GUID byte varies, so different tags give different nodes of equal length.
std::vector<uint8_t> vendor_node(uint8_t tag)
{
	std::vector<uint8_t> guid(16, 0x11);
	guid[0] = tag;
	return device_path_node(1, 4, guid);
}

file_services::file_services(firmware &fw) : fw(fw)
{
	// A second object would take over active_files, and conversions meant for the first would go
	// to the wrong volumes.
	if (active_files != nullptr) {
		std::fprintf(stderr, "simfw: only one set of file services at a time\n");
		std::abort();
	}
	active_files = this;
}

file_services::~file_services() { active_files = nullptr; }

EFI_HANDLE file_services::add_volume(const std::string &text, const std::vector<uint8_t> &path)
{
	// The addresses of this record's protocol and path are installed below, so the container must
	// keep its elements in place.
	sim_volume &v = volumes.emplace_back();
	v.protocol.Revision = 0x10000;
	v.protocol.OpenVolume = sim_open_volume;
	v.owner = this;
	v.handle = fw.add_handle();
	v.text = text;
	v.path = path;
	std::vector<uint8_t> end = end_node();
	// End must be appended before the path is installed, since growing the vector may move its
	// bytes.
	v.path.insert(v.path.end(), end.begin(), end.end());
	v.open_volume_status = EFI_SUCCESS;
	v.open_volume_nth = 0;
	fw.install_protocol(v.handle, device_path_guid, v.path.data());
	fw.install_protocol(v.handle, simple_file_system_guid, &v.protocol);
	return v.handle;
}

sim_file &file_services::add_file(EFI_HANDLE volume, const std::u16string &name,
				  const std::vector<uint8_t> &data)
{
	for (sim_volume &v : volumes)
		if (v.handle == volume) {
			sim_file &f = v.files[name];
			// Adding a name again resets the existing record in place, so handles already open on
			// it see the new data.
			f = sim_file{};
			f.data = data;
			return f;
		}
	std::fprintf(stderr, "simfw: add_file on an unknown volume\n");
	std::abort();
}

sim_file &file_services::add_directory(EFI_HANDLE volume, const std::u16string &name)
{
	sim_file &d = add_file(volume, name, {});
	// Set after add_file, which resets the record to its defaults.
	d.directory = true;
	d.reported_size = 4096;
	return d;
}

// An nth of zero fails each open of the volume; otherwise only the open with that number fails.
// EFI_SUCCESS as the status removes the failure.
void file_services::fail_open_volume(EFI_HANDLE volume, EFI_STATUS status, uint32_t nth)
{
	for (sim_volume &v : volumes)
		if (v.handle == volume) {
			v.open_volume_status = status;
			v.open_volume_nth = nth;
		}
}

void file_services::install_device_path_from_text()
{
	from_text.ConvertTextToDevicePath = sim_convert_text;
	fw.install_protocol(fw.add_handle(), device_path_from_text_guid, &from_text);
}

uint32_t file_services::open_handles() const
{
	uint32_t count = 0;
	for (const handle_state &h : handles)
		count += h.open;
	return count;
}

// These are the same values the journal holds as results of OpenVolume and Open, so a leaked
// handle can be traced to its call.
std::vector<uint64_t> file_services::open_handle_addresses() const
{
	std::vector<uint64_t> open;
	for (const handle_state &h : handles)
		if (h.open)
			open.push_back(reinterpret_cast<uintptr_t>(&h.protocol));
	return open;
}

EFI_STATUS file_services::open_volume(sim_volume *volume, EFI_FILE_PROTOCOL **root)
{
	// Counted before the failure check, so failed opens use up a number too; an open answered by
	// an injected failure never gets here.
	volume_opens++;
	if (volume->open_volume_status != EFI_SUCCESS &&
	    (volume->open_volume_nth == 0 || volume->open_volume_nth == volume_opens))
		return volume->open_volume_status;
	handle_state &h = handles.emplace_back();
	h.protocol.Revision = 0x10000;
	h.protocol.Open = sim_open;
	h.protocol.Close = sim_close;
	h.protocol.Read = sim_read;
	h.protocol.GetInfo = sim_get_info;
	h.owner = this;
	h.volume = volume;
	// A null file marks the root: it can open names, but read and get_info refuse it.
	h.file = nullptr;
	h.position = 0;
	h.open = true;
	*root = &h.protocol;
	return EFI_SUCCESS;
}

EFI_STATUS file_services::open(handle_state *at, EFI_FILE_PROTOCOL **file, const CHAR16 *name)
{
	if (!at->open || file == nullptr || name == nullptr)
		return EFI_INVALID_PARAMETER;
	std::u16string text = text_of(name);
	// Kept as the caller wrote it and before the lookup, so names that are not found are listed as
	// well.
	opened_names.push_back(text);
	// Names are taken from the root; a leading backslash is the root.
	size_t first = text.find_first_not_of(u'\\');
	// "\EFI\a" becomes "EFI\a", the form in which add_file must have been given the name; case
	// matters.
	std::u16string key = first == std::u16string::npos ? u"" : text.substr(first);
	auto found = at->volume->files.find(key);
	if (found == at->volume->files.end())
		return EFI_NOT_FOUND;
	if (found->second.open_status != EFI_SUCCESS)
		return found->second.open_status;
	// Copying the parent brings its protocol functions, owner and volume; the fields that belong
	// to the file are set anew below.
	handle_state &h = handles.emplace_back(*at);
	h.file = &found->second;
	h.key = key;
	// Keeps the part after the last backslash: "EFI\BOOT\x" gives "x".
	h.name = key.substr(key.find_last_of(u'\\') == std::u16string::npos ? 0 : key.find_last_of(u'\\') + 1);
	h.position = 0;
	h.open = true;
	*file = &h.protocol;
	return EFI_SUCCESS;
}

EFI_STATUS file_services::close(handle_state *file)
{
	// Closing twice is a bug in the code under test, so the run stops here instead of returning a
	// status that might be ignored.
	if (!file->open) {
		std::fprintf(stderr, "simfw: a file handle was closed twice\n");
		std::abort();
	}
	file->open = false;
	return EFI_SUCCESS;
}

EFI_STATUS file_services::read(handle_state *file, UINTN *size, void *buffer)
{
	if (!file->open || size == nullptr || file->file == nullptr)
		return EFI_INVALID_PARAMETER;
	sim_file &f = *file->file;
	// Counted per file, not per handle, and before the failure check: a fail_read of 3 fails the
	// third read and lets the fourth through.
	f.reads++;
	if (f.fail_read != 0 && f.reads == f.fail_read)
		return f.read_status;
	if (f.directory)
		return read_entry(file, size, buffer);
	// The position may lie past the end if the file was replaced by shorter data; the test keeps
	// the unsigned subtraction from wrapping.
	uint64_t left = f.data.size() > file->position ? f.data.size() - file->position : 0;
	uint64_t count = std::min<uint64_t>(*size, left);
	// Forces short reads: with 10 bytes left, a chunk of 3 and requests of 8, the reads return 3,
	// 3, 3 and 1.
	if (f.read_chunk != 0)
		count = std::min<uint64_t>(count, f.read_chunk);
	// Success with no bytes looks like the end of the file, and the position does not move.
	if (f.reads_nothing)
		count = 0;
	if (count != 0 && buffer == nullptr)
		return EFI_INVALID_PARAMETER;
	std::memcpy(buffer, f.data.data() + file->position, count);
	file->position += count;
	*size = UINTN(count);
	return EFI_SUCCESS;
}

// One entry of a directory per Read, its position counting entries: an
// EFI_FILE_INFO with the entry's name, EFI_BUFFER_TOO_SMALL (and the size
// needed) when it does not fit, no bytes after the last one.
EFI_STATUS file_services::read_entry(handle_state *file, UINTN *size, void *buffer)
{
	// The list is rebuilt on each Read and indexed by position, so adding files during a listing
	// can shift the entries.
	std::vector<std::pair<std::u16string, bool>> entries = {{u".", true}, {u"..", true}};
	std::u16string inside = file->key + u"\\";
	// Keeps direct children only: inside "EFI", the key "EFI\BOOT" is listed, while "EFI\BOOT\x"
	// is dropped for its second backslash.
	for (const auto &[key, f] : file->volume->files)
		if (key.size() > inside.size() && key.compare(0, inside.size(), inside) == 0 &&
		    key.find(u'\\', inside.size()) == std::u16string::npos)
			entries.push_back({key.substr(inside.size()), f.directory});
	if (file->position >= entries.size()) {
		*size = 0;
		return EFI_SUCCESS;
	}
	const auto &[name, directory] = entries[file->position];
	UINTN needed = UINTN(sizeof(EFI_FILE_INFO) + (name.size() + 1) * 2);
	// The position stays, so a retry with a larger buffer gets the same entry.
	if (*size < needed) {
		*size = needed;
		return EFI_BUFFER_TOO_SMALL;
	}
	// Only the size, the attribute and the name are filled in; a listed file's FileSize remains
	// zero.
	EFI_FILE_INFO entry = {};
	entry.Size = needed;
	entry.Attribute = directory ? EFI_FILE_DIRECTORY : 0;
	std::memcpy(buffer, &entry, sizeof(EFI_FILE_INFO));
	std::memcpy(static_cast<uint8_t *>(buffer) + sizeof(EFI_FILE_INFO), name.c_str(), (name.size() + 1) * 2);
	file->position++;
	*size = needed;
	return EFI_SUCCESS;
}

EFI_STATUS file_services::get_info(handle_state *file, const EFI_GUID *type, UINTN *size, void *buffer)
{
	if (!file->open || size == nullptr || type == nullptr ||
	    std::memcmp(type, &file_info_guid, sizeof(EFI_GUID)) != 0)
		return EFI_UNSUPPORTED;
	if (file->file == nullptr)
		return EFI_UNSUPPORTED;
	sim_file &f = *file->file;
	if (f.info_status != EFI_SUCCESS)
		return f.info_status;
	// info_name changes only the reported name; lookup still goes by the key.
	const std::u16string &name = f.info_name ? *f.info_name : file->name;
	UINTN needed = UINTN(sizeof(EFI_FILE_INFO) + (name.size() + 1) * 2);
	if (*size < needed) {
		*size = needed;
		return EFI_BUFFER_TOO_SMALL;
	}
	EFI_FILE_INFO *info = static_cast<EFI_FILE_INFO *>(buffer);
	std::memset(info, 0, needed);
	info->Size = needed;
	// reported_size can disagree with the data, and read goes by the data alone.
	info->FileSize = f.reported_size.value_or(f.data.size());
	// Rounds up to whole 512-byte blocks: 1000 becomes 1024, and 4096 stays as it is.
	info->PhysicalSize = (info->FileSize + 511) & ~uint64_t(511);
	info->Attribute = f.directory ? EFI_FILE_DIRECTORY : 0;
	std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * 2);
	*size = needed;
	return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL *file_services::convert(const CHAR16 *text)
{
	std::u16string whole = text_of(text);
	converted_texts.push_back(whole);
	if (whole.empty())
		return nullptr;
	std::vector<uint8_t> path;
	for (const sim_volume &v : volumes) {
		std::u16string prefix = widen(v.text);
		// The slash is part of the comparison, so a volume with the text "vol1" does not claim
		// "vol10/x".
		if (whole == prefix || whole.compare(0, prefix.size() + 1, prefix + u"/") == 0) {
			path.assign(v.path.begin(), v.path.end() - 4); // without its End
			if (whole.size() > prefix.size()) {
				// Everything after the slash goes into a single node, with any further slashes
				// kept as they are.
				std::vector<uint8_t> node = file_path_node(whole.substr(prefix.size() + 1));
				path.insert(path.end(), node.begin(), node.end());
			}
			break;
		}
	}
	// Text that names no volume becomes a path of one file node, with no device in front.
	if (path.empty())
		path = file_path_node(whole);
	std::vector<uint8_t> end = end_node();
	path.insert(path.end(), end.begin(), end.end());
	// The result comes from the firmware's pool because UEFI leaves freeing it to the caller; a
	// local vector would be gone on return.
	void *copy = fw.allocate_pool(EfiBootServicesData, path.size());
	std::memcpy(copy, path.data(), path.size());
	conversion_results.push_back(copy);
	return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(copy);
}

void install_load_file2(firmware &fw, load_file2_provider &provider, const std::vector<uint8_t> &path)
{
	provider.protocol.LoadFile = sim_load_file;
	provider.handle = fw.add_handle();
	// The path must stay where the handle database can read it.
	static std::list<std::vector<uint8_t>> paths;
	// List elements stay put as more are added, and the static list outlives this call. The path
	// is installed as given, so it must already carry its End node.
	void *own = paths.emplace_back(path).data();
	fw.install_protocol(provider.handle, device_path_guid, own);
	fw.install_protocol(provider.handle, load_file2_guid, &provider.protocol);
}

} // namespace simfw
