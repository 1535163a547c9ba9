// File services of the simulated firmware: volumes with files behind the
// simple file system protocol, the file protocol's Open, Close, GetInfo and
// Read, the device-path-from-text protocol, and a LoadFile2 provider on a
// device path of the test's choosing (the initial RAM disk's vendor media
// path, for instance).
//
// Volumes and providers are handles of the firmware's handle database, so
// HandleProtocol, LocateDevicePath and LocateProtocol find them as they
// find everything else. The protocol members are services of the firmware:
// counted, journaled and failed like the boot services (a failure injected
// for one is answered before the object here sees the call); each object
// also counts and records its own.
#ifndef ORVIK_SIMFW_FILES_H
#define ORVIK_SIMFW_FILES_H

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simfw.h"

namespace simfw {

// Device-path helpers: node bytes, and a whole path with its End node.
std::vector<uint8_t> device_path_node(uint8_t type, uint8_t subtype, const std::vector<uint8_t> &data);
std::vector<uint8_t> file_path_node(const std::u16string &name); // Media/File Path, NUL included
std::vector<uint8_t> end_node();
// A hardware vendor node with a 16-byte GUID of the given first byte, the
// start of a volume's path in the tests.
std::vector<uint8_t> vendor_node(uint8_t tag);

// A file of a volume and what it does when asked.
struct sim_file {
	std::vector<uint8_t> data;
	std::optional<uint64_t> reported_size; // FileSize in GetInfo, when not data's
	std::optional<std::u16string> info_name; // FileName in GetInfo, when not its own
	EFI_STATUS open_status = EFI_SUCCESS;
	EFI_STATUS info_status = EFI_SUCCESS;
	uint32_t fail_read = 0;		       // the nth Read (from 1) fails with read_status
	EFI_STATUS read_status = EFI_DEVICE_ERROR;
	uint32_t read_chunk = 0;	       // most bytes one Read gives; 0: all asked
	bool reads_nothing = false;	       // every Read succeeds with 0 bytes
	uint32_t reads = 0;		       // Read calls seen
	// A directory: GetInfo reports EFI_FILE_DIRECTORY and a FileSize of
	// a cluster, and each Read gives one entry (".", "..", then the
	// volume's files inside it), as the firmware's FAT driver does. That
	// driver takes a Data Abort when an entry's buffer is misaligned (the
	// third entry read back to back lies 2-byte aligned); this one copies
	// bytes, so a loader that reads on sees a Read of no bytes instead.
	bool directory = false;
};

struct sim_volume;

class file_services {
public:
	explicit file_services(firmware &fw);
	~file_services();
	file_services(const file_services &) = delete;
	file_services &operator=(const file_services &) = delete;

	// A volume: a new handle with a simple file system and the device
	// path path (its nodes, without End), which ConvertTextToDevicePath
	// knows by text.
	EFI_HANDLE add_volume(const std::string &text, const std::vector<uint8_t> &path);
	// A file of the volume, by the name Open must be given (backslashes,
	// without a leading one).
	sim_file &add_file(EFI_HANDLE volume, const std::u16string &name, const std::vector<uint8_t> &data);
	// A directory of the volume, by the name Open must be given.
	sim_file &add_directory(EFI_HANDLE volume, const std::u16string &name);
	// OpenVolume of the volume returns status without opening anything:
	// at its nth call (counted over all volumes, from 1), or at every call
	// for nth 0. EFI_SUCCESS ends the failure.
	void fail_open_volume(EFI_HANDLE volume, EFI_STATUS status, uint32_t nth = 0);

	// Installs the device-path-from-text protocol on a handle of its own.
	// A text that begins with a volume's text and "/" converts to that
	// volume's path, a File Path node of the rest and End; a volume's text
	// alone to its path and End; any other text to a File Path node of the
	// whole text and End; an empty text to none. Each result is a pool of
	// the firmware's, the caller's to free.
	void install_device_path_from_text();
	const std::vector<std::u16string> &converted() const { return converted_texts; }
	const std::vector<void *> &conversions() const { return conversion_results; }

	// Observation: names given to Open in order, file handles (roots
	// included) open now, and OpenVolume calls.
	const std::vector<std::u16string> &opened() const { return opened_names; }
	uint32_t open_handles() const;
	// The interfaces of the file handles open now.
	std::vector<uint64_t> open_handle_addresses() const;
	uint32_t open_volume_calls() const { return volume_opens; }

	// Interface glue, for the service functions.
	struct handle_state;
	EFI_STATUS open(handle_state *at, EFI_FILE_PROTOCOL **file, const CHAR16 *name);
	EFI_STATUS close(handle_state *file);
	EFI_STATUS read(handle_state *file, UINTN *size, void *buffer);
	EFI_STATUS get_info(handle_state *file, const EFI_GUID *type, UINTN *size, void *buffer);
	EFI_STATUS open_volume(sim_volume *volume, EFI_FILE_PROTOCOL **root);
	EFI_DEVICE_PATH_PROTOCOL *convert(const CHAR16 *text);

private:
	EFI_STATUS read_entry(handle_state *directory, UINTN *size, void *buffer);

	firmware &fw;
	std::list<sim_volume> volumes;
	std::list<handle_state> handles;
	std::vector<std::u16string> opened_names;
	std::vector<std::u16string> converted_texts;
	std::vector<void *> conversion_results;
	uint32_t volume_opens = 0;
	EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL from_text = {};
};

// A LoadFile2 provider: LoadFile answers the size probe (Buffer null) with
// EFI_BUFFER_TOO_SMALL and the data's size, and a call with a buffer large
// enough by copying the data; either answer may be replaced.
struct load_file2_provider {
	EFI_LOAD_FILE2_PROTOCOL protocol; // first: the interface is this record
	std::vector<uint8_t> data;
	std::optional<EFI_STATUS> probe_result; // status of the size probe
	std::optional<UINTN> probe_size;	// size the probe reports
	std::optional<EFI_STATUS> load_result;	// status of the load itself
	std::optional<UINTN> loaded_size;	// size the load reports (and copies at most)
	struct call {
		std::vector<uint8_t> path; // the device path given, End included
		bool boot_policy;
		UINTN size_in;
		uint64_t buffer;
	};
	std::vector<call> calls;
	EFI_HANDLE handle;
};

// Installs a provider on a new handle whose device path is path (nodes
// with End). The record must outlive its use.
void install_load_file2(firmware &fw, load_file2_provider &provider, const std::vector<uint8_t> &path);

} // namespace simfw

#endif
