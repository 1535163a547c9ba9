/*
 * A test fixture, not part of the image: an EFI application that writes a
 * test session's Secure Boot keys into the firmware's variable store.
 *
 * Started by the firmware (QEMU's -kernel) beside a FAT disk, it connects
 * every controller so that the disk's file system appears, finds the volume
 * that holds PK.auth and sets, in this order:
 *   - Boot0080 and BootOrder from Boot0080.var and BootOrder.var, when the
 *     volume holds them (plain non-volatile variables, attributes 0x7);
 *   - db from db.auth, then KEK from KEK.auth, then PK from PK.auth, each a
 *     time-based authenticated write (attributes 0x27) as made by
 *     sign-efi-sig-list. Writing PK last ends setup mode.
 * It then reads "SecureBoot" and "SetupMode" back. Every step prints one
 * "enrol: " line over semihosting; the exit status is 0 when every write
 * succeeded, else 1.
 */
#include "efi.h"

namespace {

// Services that include/efi.h keeps as opaque slots, typed here.
typedef EFI_STATUS(EFIAPI *connect_controller_fn)(EFI_HANDLE Controller, EFI_HANDLE *Driver,
						  EFI_DEVICE_PATH_PROTOCOL *Remaining,
						  BOOLEAN Recursive);

constexpr UINT32 time_based_authenticated_write = 0x20;
constexpr UINT32 authenticated_attributes = EFI_VARIABLE_NON_VOLATILE |
	EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
	time_based_authenticated_write;
constexpr UINT32 plain_attributes = EFI_VARIABLE_NON_VOLATILE |
	EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

const EFI_GUID global_variable = EFI_GLOBAL_VARIABLE;
const EFI_GUID image_security_database =
	{0xd719b2cb, 0x3d3a, 0x4596, {0xa3, 0xbc, 0xda, 0xd0, 0x0e, 0x67, 0x65, 0x6f}};
const EFI_GUID simple_file_system = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
const EFI_GUID file_info = EFI_FILE_INFO_ID;

EFI_SYSTEM_TABLE *system_table;

// One semihosting call in ARM state: operation in r0, argument in r1.
uint32_t semihost_call(uint32_t operation, uint32_t argument)
{
	register uint32_t r0 asm("r0") = operation;
	register uint32_t r1 asm("r1") = argument;
	asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
	return r0;
}

// A line of text being built, printed with print().
struct line {
	char text[160];
	uint32_t length = 0;

	line &add(const char *s)
	{
		while (*s && length + 1 < sizeof(text))
			text[length++] = *s++;
		return *this;
	}
	line &add(const CHAR16 *s)
	{
		while (*s && length + 1 < sizeof(text))
			text[length++] = char(*s++);
		return *this;
	}
	line &add_hex(uint32_t value)
	{
		add("0x");
		for (int shift = 28; shift >= 0; shift -= 4)
			if (length + 1 < sizeof(text))
				text[length++] = "0123456789abcdef"[(value >> shift) & 15];
		return *this;
	}
};

// Prints "enrol: " and the line, with a line feed (SYS_WRITE0).
void print(line &l)
{
	l.text[l.length] = 0;
	semihost_call(0x04, reinterpret_cast<uint32_t>("enrol: "));
	semihost_call(0x04, reinterpret_cast<uint32_t>(l.text));
	semihost_call(0x04, reinterpret_cast<uint32_t>("\n"));
}

// Ends QEMU: status 0 when passed, else 1 (SYS_EXIT).
[[noreturn]] void finish(bool passed)
{
	semihost_call(0x18, passed ? 0x20026 : 0x20023);
	for (;;)
		asm volatile("wfi");
}

// Connects every handle's controllers, recursively, so that the drivers of
// the virtio disk, its partition and its FAT volume all start. Firmware
// started with -kernel connects only what it needs for the console.
void connect_everything()
{
	EFI_BOOT_SERVICES *bs = system_table->BootServices;
	UINTN size = 0;
	bs->LocateHandle(AllHandles, nullptr, nullptr, &size, nullptr);
	EFI_HANDLE *handles;
	if (bs->AllocatePool(EfiLoaderData, size, reinterpret_cast<void **>(&handles)) != EFI_SUCCESS)
		return;
	if (bs->LocateHandle(AllHandles, nullptr, nullptr, &size, handles) == EFI_SUCCESS) {
		auto connect = reinterpret_cast<connect_controller_fn>(bs->ConnectController);
		for (UINTN i = 0; i < size / sizeof(EFI_HANDLE); i++)
			connect(handles[i], nullptr, nullptr, 1);
	}
	bs->FreePool(handles);
}

// Opens name on the volume, or returns nullptr.
EFI_FILE_PROTOCOL *open_file(EFI_FILE_PROTOCOL *root, const CHAR16 *name)
{
	EFI_FILE_PROTOCOL *file;
	if (root->Open(root, &file, name, EFI_FILE_MODE_READ, 0) != EFI_SUCCESS)
		return nullptr;
	return file;
}

// The root of the first volume that holds PK.auth, or nullptr.
EFI_FILE_PROTOCOL *key_volume()
{
	EFI_BOOT_SERVICES *bs = system_table->BootServices;
	UINTN size = 0;
	bs->LocateHandle(ByProtocol, &simple_file_system, nullptr, &size, nullptr);
	EFI_HANDLE *handles;
	if (size == 0 ||
	    bs->AllocatePool(EfiLoaderData, size, reinterpret_cast<void **>(&handles)) != EFI_SUCCESS)
		return nullptr;
	EFI_FILE_PROTOCOL *found = nullptr;
	if (bs->LocateHandle(ByProtocol, &simple_file_system, nullptr, &size, handles) == EFI_SUCCESS) {
		for (UINTN i = 0; i < size / sizeof(EFI_HANDLE) && found == nullptr; i++) {
			EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs;
			EFI_FILE_PROTOCOL *root;
			if (bs->HandleProtocol(handles[i], &simple_file_system,
					       reinterpret_cast<void **>(&fs)) != EFI_SUCCESS ||
			    fs->OpenVolume(fs, &root) != EFI_SUCCESS)
				continue;
			EFI_FILE_PROTOCOL *probe = open_file(root, u"\\PK.auth");
			if (probe != nullptr) {
				probe->Close(probe);
				found = root;
			} else {
				root->Close(root);
			}
		}
	}
	bs->FreePool(handles);
	return found;
}

// Reads the whole file into a pool buffer; returns false (nothing kept)
// when its size or bytes cannot be had.
bool read_file(EFI_FILE_PROTOCOL *file, void **data, UINTN *size)
{
	EFI_BOOT_SERVICES *bs = system_table->BootServices;
	alignas(8) uint8_t info_buffer[512];
	UINTN info_size = sizeof(info_buffer);
	if (file->GetInfo(file, &file_info, &info_size, info_buffer) != EFI_SUCCESS)
		return false;
	UINT64 file_size = reinterpret_cast<EFI_FILE_INFO *>(info_buffer)->FileSize;
	if (file_size == 0 || file_size > 0x100000)
		return false;
	uint8_t *buffer;
	if (bs->AllocatePool(EfiLoaderData, UINTN(file_size), reinterpret_cast<void **>(&buffer)) !=
	    EFI_SUCCESS)
		return false;
	UINTN done = 0;
	while (done < file_size) {
		UINTN chunk = UINTN(file_size) - done;
		if (file->Read(file, &chunk, buffer + done) != EFI_SUCCESS || chunk == 0) {
			bs->FreePool(buffer);
			return false;
		}
		done += chunk;
	}
	*data = buffer;
	*size = done;
	return true;
}

// Sets variable name from the file's bytes. A missing optional file is no
// failure. Prints the outcome; returns false on failure.
bool set_from_file(EFI_FILE_PROTOCOL *root, const CHAR16 *file_name, const CHAR16 *name,
		   const EFI_GUID *vendor, UINT32 attributes, bool optional)
{
	line l;
	l.add(name).add(" from ").add(file_name).add(": ");
	EFI_FILE_PROTOCOL *file = open_file(root, file_name);
	if (file == nullptr) {
		print(l.add(optional ? "no file, left alone" : "no file"));
		return optional;
	}
	void *data;
	UINTN size;
	bool read = read_file(file, &data, &size);
	file->Close(file);
	if (!read) {
		print(l.add("read failed"));
		return false;
	}
	EFI_STATUS status = system_table->RuntimeServices->SetVariable(name, vendor, attributes,
								       size, data);
	system_table->BootServices->FreePool(data);
	print(l.add_hex(size).add(" bytes, attributes ").add_hex(attributes).add(", status ")
		      .add_hex(status));
	return status == EFI_SUCCESS;
}

// Prints a one-byte global variable's value, or the status of a failed read.
void report_state(const CHAR16 *name)
{
	uint8_t value = 0;
	UINTN size = 1;
	UINT32 attributes;
	EFI_STATUS status = system_table->RuntimeServices->GetVariable(name, &global_variable,
								       &attributes, &size, &value);
	line l;
	l.add(name);
	if (status == EFI_SUCCESS)
		l.add(" = ").add_hex(value);
	else
		l.add(": read failed, status ").add_hex(status);
	print(l);
}

}  // namespace

extern "C" EFI_STATUS efi_main(EFI_HANDLE, EFI_SYSTEM_TABLE *table)
{
	system_table = table;
	report_state(u"SetupMode");
	connect_everything();
	EFI_FILE_PROTOCOL *root = key_volume();
	if (root == nullptr) {
		line l;
		print(l.add("no volume holds \\PK.auth"));
		finish(false);
	}
	bool passed = set_from_file(root, u"\\Boot0080.var", u"Boot0080", &global_variable,
				    plain_attributes, true) &&
		      set_from_file(root, u"\\BootOrder.var", u"BootOrder", &global_variable,
				    plain_attributes, true) &&
		      set_from_file(root, u"\\db.auth", u"db", &image_security_database,
				    authenticated_attributes, false) &&
		      set_from_file(root, u"\\KEK.auth", u"KEK", &global_variable,
				    authenticated_attributes, false) &&
		      set_from_file(root, u"\\PK.auth", u"PK", &global_variable,
				    authenticated_attributes, false);
	root->Close(root);
	report_state(u"SecureBoot");
	report_state(u"SetupMode");
	finish(passed);
}
