/*
 * The UEFI types, tables and protocols that the stub uses, written from the
 * UEFI specification's layouts for 32-bit ARM: pointers and UINTN are 32
 * bits, 64-bit members are aligned to 8 bytes, and services are called with
 * the platform's normal procedure-call standard (EFIAPI adds nothing).
 *
 * Slots that the stub never calls are kept as opaque pointers, so that every
 * member it does use sits at the offset the firmware expects; the checks at
 * the end hold those offsets for the target.
 *
 * On the host the same records compile natively and are filled by the
 * simulated firmware. UINTN stays 32 bits there as well: the stub's sizes,
 * map keys and status values are then the same numbers in both worlds, and
 * only pointers take the host's width.
 */
#ifndef ORVIK_EFI_H
#define ORVIK_EFI_H

#include <stddef.h>
#include <stdint.h>

#define EFIAPI

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int16_t INT16;
typedef int32_t INT32;
// Fixed at 32 bits, so on a 64-bit host a pointer does not fit in it; addresses must go through
// uintptr_t or stay pointers.
typedef uint32_t UINTN;
typedef int32_t INTN;
// One byte rather than C++ bool, because the firmware may store a value other than 0 or 1, which a
// bool must not hold.
typedef uint8_t BOOLEAN;
// The element type of u"..." literals, so those pass directly as const CHAR16 *; wchar_t may be 32
// bits wide on a host.
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
// Handles and events are both plain void pointers, so the compiler cannot catch one passed in
// place of the other.
typedef void *EFI_HANDLE;
typedef void *EFI_EVENT;
typedef UINTN EFI_TPL;
// 64 bits even where pointers have 32, so turning one into a pointer drops the upper half; an
// address from 4 GiB up needs a check first.
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

// A service slot that the stub never calls.
typedef void *EFI_UNUSED_SERVICE;

// Status codes. Errors have the top bit of UINTN set.
constexpr EFI_STATUS efi_error_bit = EFI_STATUS(1) << (sizeof(EFI_STATUS) * 8 - 1);
constexpr EFI_STATUS EFI_SUCCESS = 0;
// With a 4-byte UINTN the error bit is 1 << 31, so this is 0x80000001, and EFI_NOT_FOUND, written
// with decimal 14, is 0x8000000e.
constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error_bit | 1;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error_bit | 2;
constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error_bit | 3;
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error_bit | 4;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error_bit | 5;
constexpr EFI_STATUS EFI_NOT_READY = efi_error_bit | 6;
constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error_bit | 7;
constexpr EFI_STATUS EFI_WRITE_PROTECTED = efi_error_bit | 8;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error_bit | 9;
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = efi_error_bit | 10;
constexpr EFI_STATUS EFI_NO_MEDIA = efi_error_bit | 12;
constexpr EFI_STATUS EFI_NOT_FOUND = efi_error_bit | 14;
constexpr EFI_STATUS EFI_ACCESS_DENIED = efi_error_bit | 15;
constexpr EFI_STATUS EFI_TIMEOUT = efi_error_bit | 18;
constexpr EFI_STATUS EFI_ABORTED = efi_error_bit | 21;
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error_bit | 26;
constexpr EFI_STATUS EFI_END_OF_FILE = efi_error_bit | 31;

// Looks at the top bit only: a warning, which is non-zero without that bit, does not count as an
// error. Code that needs full success must compare with EFI_SUCCESS.
constexpr bool efi_error(EFI_STATUS status) { return (status & efi_error_bit) != 0; }

// Sixteen bytes without padding, so two GUIDs can be compared as raw memory. The first three
// fields are little-endian numbers and Data4 is in plain byte order: a Data1 of 0xe03fc20a lies in
// memory as 0a c2 3f e0.
struct EFI_GUID {
	UINT32 Data1;
	UINT16 Data2;
	UINT16 Data3;
	UINT8 Data4[8];
};

// Protocol, table and variable GUIDs, as initialisers.
#define EFI_LOADED_IMAGE_PROTOCOL_GUID \
	{0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}}
// These macros expand to a braced list, not to an object. The services take a pointer, so a caller
// first initialises an EFI_GUID with the macro and passes that object's address.
#define EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID \
	{0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}}
#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID \
	{0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}}
// Names a kind of information for GetInfo, not a protocol. It differs from
// EFI_DEVICE_PATH_PROTOCOL_GUID in the last digit of Data1 alone, so a comparison that skips Data1
// would confuse the two.
#define EFI_FILE_INFO_ID \
	{0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}}
#define EFI_LOAD_FILE2_PROTOCOL_GUID \
	{0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}}
#define EFI_DEVICE_PATH_PROTOCOL_GUID \
	{0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}}
#define EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID \
	{0x05c99a21, 0xc70f, 0x4ad2, {0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e}}
#define EFI_RNG_PROTOCOL_GUID \
	{0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}}
#define EFI_RNG_ALGORITHM_RAW \
	{0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}}
#define EFI_TCG2_PROTOCOL_GUID \
	{0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}}
#define EFI_PCI_IO_PROTOCOL_GUID \
	{0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}}
#define EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID \
	{0xf4560cf6, 0x40ec, 0x4b4a, {0xa1, 0x92, 0xbf, 0x1d, 0x57, 0xd0, 0xb1, 0x89}}
// The namespace of the specification's own variables: it goes in as VendorGuid beside a variable
// name and is not looked up as a protocol.
#define EFI_GLOBAL_VARIABLE \
	{0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}}
#define EFI_CONSOLE_OUT_DEVICE_GUID \
	{0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}}
// This GUID and the next two identify configuration tables: they are matched against VendorGuid in
// the system table's array, not passed to LocateProtocol.
#define EFI_DTB_TABLE_GUID \
	{0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}}
#define EFI_RT_PROPERTIES_TABLE_GUID \
	{0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}}
#define EFI_TCG2_FINAL_EVENTS_TABLE_GUID \
	{0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}}

struct EFI_TABLE_HEADER {
	UINT64 Signature;
	UINT32 Revision;
	UINT32 HeaderSize;
	UINT32 CRC32;
	UINT32 Reserved;
};

// The quoted text is the order in memory: the lowest byte, 0x49, comes first and is the leading
// 'I', while the top byte 0x54 is the closing 'T'.
constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull; // "IBI SYST"
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull; // "BOOTSERV"
constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull; // "RUNTSERV"

// Memory.

enum EFI_MEMORY_TYPE : UINT32 {
	// The values follow from the order, starting at 0, and are shared with the firmware:
	// EfiConventionalMemory is 7 and EfiACPIReclaimMemory is 9. Inserting or reordering a name
	// would change the meaning of every later one.
	EfiReservedMemoryType,
	EfiLoaderCode,
	EfiLoaderData,
	EfiBootServicesCode,
	EfiBootServicesData,
	EfiRuntimeServicesCode,
	EfiRuntimeServicesData,
	EfiConventionalMemory,
	EfiUnusableMemory,
	EfiACPIReclaimMemory,
	EfiACPIMemoryNVS,
	EfiMemoryMappedIO,
	EfiMemoryMappedIOPortSpace,
	EfiPalCode,
	EfiPersistentMemory,
	EfiUnacceptedMemoryType,
	// Not a type but the count of the ones above, 16. A map may hold larger values, so an array
	// indexed by type needs a range check.
	EfiMaxMemoryType
};

// The type decides how AllocatePages reads *Memory on entry: not at all for AllocateAnyPages, as
// the upper limit for AllocateMaxAddress, as the exact address for AllocateAddress. The last two
// therefore need it set beforehand.
enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress };

// Forty bytes here, but the firmware's descriptors may be longer. A walk over the map must step by
// the DescriptorSize that GetMemoryMap returned: with 48-byte descriptors the second one starts at
// byte 48, and a step of sizeof would land on byte 40.
struct EFI_MEMORY_DESCRIPTOR {
	UINT32 Type;
	EFI_PHYSICAL_ADDRESS PhysicalStart;
	EFI_VIRTUAL_ADDRESS VirtualStart;
	// Counted in 4096-byte units: 0x200 pages are 2 MiB. The region's end, PhysicalStart +
	// NumberOfPages * 4096, has to be computed in 64 bits.
	UINT64 NumberOfPages;
	UINT64 Attribute;
};

constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;
constexpr UINT64 EFI_MEMORY_UC = 0x1;
constexpr UINT64 EFI_MEMORY_WC = 0x2;
constexpr UINT64 EFI_MEMORY_WT = 0x4;
constexpr UINT64 EFI_MEMORY_WB = 0x8;
// This bit, XP and RO each take a right away when set (read, execute, write), so making a range
// executable means clearing EFI_MEMORY_XP, not setting something.
constexpr UINT64 EFI_MEMORY_RP = 0x2000;
constexpr UINT64 EFI_MEMORY_XP = 0x4000;
constexpr UINT64 EFI_MEMORY_RO = 0x20000;
constexpr UINT64 EFI_MEMORY_HOT_PLUGGABLE = 0x100000;
// Bit 63: storing the attributes in a UINTN or UINT32 first would lose it, and the test for
// runtime regions would then never match.
constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

// Page counts are rounded up from bytes: 5000 bytes give (5000 + 4095) / 4096 = 2 pages.
constexpr UINT32 EFI_PAGE_SIZE = 4096;

// Events and handles.

typedef void(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, void *Context);

constexpr UINT32 EVT_TIMER = 0x80000000;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
// WaitForEvent works at this level only; called from a higher one, such as inside a TPL_CALLBACK
// notification, it returns EFI_UNSUPPORTED.
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;

enum EFI_TIMER_DELAY : UINT32 { TimerCancel, TimerPeriodic, TimerRelative };
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };

// The header of one node in a chain. Length is little-endian and counts this header too, so it is
// at least 4: {0x2c, 0x01} means that the next node starts 300 bytes on. Being all bytes, the
// record has alignment 1 and can be read wherever a node happens to lie.
struct EFI_DEVICE_PATH_PROTOCOL {
	UINT8 Type;
	UINT8 SubType;
	UINT8 Length[2];
};

struct EFI_CONFIGURATION_TABLE {
	EFI_GUID VendorGuid;
	void *VendorTable;
};

// Boot services.

typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
					       UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
// The firmware is told the page count again here, so whoever allocates must keep the count
// together with the address.
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
// MemoryMapSize is the buffer's size on entry and the map's on return; a short buffer gives
// EFI_BUFFER_TOO_SMALL and the size needed. Allocating that buffer can itself add descriptors, so
// it needs some room to spare. MapKey names this state of the map and is out of date after any
// later allocation or release.
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
					       UINTN *MapKey, UINTN *DescriptorSize,
					       UINT32 *DescriptorVersion);
// The block's contents are undefined, which is why a record such as display_info_table has to be
// zeroed before its gaps can be relied on.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, void **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(void *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl,
					     EFI_EVENT_NOTIFY NotifyFunction, void *NotifyContext,
					     EFI_EVENT *Event);
// TriggerTime counts units of 100 ns, ten to the microsecond: mode_list_wait_us, 10000000, becomes
// 100000000. The product must be formed in 64 bits, since a 32-bit one overflows from 429496730
// microseconds.
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
// Blocks until one event is signalled and stores its position in the array in *Index. The events
// are checked from the first on, so the earlier one wins when two are ready.
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
// The interface handed back still belongs to the driver that installed it; the caller does not
// free it.
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
						void **Interface);
// BufferSize is in bytes, not handles: 12 bytes are three handles on the target. A first call with
// size 0 returns EFI_BUFFER_TOO_SMALL and the size to allocate.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType,
					      const EFI_GUID *Protocol, void *SearchKey,
					      UINTN *BufferSize, EFI_HANDLE *Buffer);
// Moves *DevicePath forward to the part that the found device does not cover, so a caller that
// still needs the start, for example to free it, must pass a copy of the pointer.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_DEVICE_PATH)(const EFI_GUID *Protocol,
						   EFI_DEVICE_PATH_PROTOCOL **DevicePath,
						   EFI_HANDLE *Device);
// Stores the pointer, not a copy, so the table must stay allocated while it is installed. A null
// Table removes the entry, and that has to come before its memory is freed.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(const EFI_GUID *Guid, void *Table);
// Fails with EFI_INVALID_PARAMETER when MapKey is out of date; the map must then be fetched again.
// After a success no boot service may be called, and that includes the console and FreePool.
typedef EFI_STATUS(EFIAPI *EFI_EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);
typedef EFI_STATUS(EFIAPI *EFI_DISCONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle,
						      EFI_HANDLE DriverImageHandle,
						      EFI_HANDLE ChildHandle);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, void *Registration,
						void **Interface);

// The order of the members is the binary interface. Each slot takes 4 bytes on the target after
// the 24-byte header, so AllocatePages, behind two unused slots, is at 24 + 2 * 4 = 32. Dropping
// an unused slot would make every later call jump into the wrong service.
struct EFI_BOOT_SERVICES {
	EFI_TABLE_HEADER Hdr;
	EFI_UNUSED_SERVICE RaiseTPL;
	EFI_UNUSED_SERVICE RestoreTPL;
	EFI_ALLOCATE_PAGES AllocatePages;
	EFI_FREE_PAGES FreePages;
	EFI_GET_MEMORY_MAP GetMemoryMap;
	EFI_ALLOCATE_POOL AllocatePool;
	EFI_FREE_POOL FreePool;
	EFI_CREATE_EVENT CreateEvent;
	EFI_SET_TIMER SetTimer;
	EFI_WAIT_FOR_EVENT WaitForEvent;
	EFI_UNUSED_SERVICE SignalEvent;
	EFI_CLOSE_EVENT CloseEvent;
	EFI_UNUSED_SERVICE CheckEvent;
	EFI_UNUSED_SERVICE InstallProtocolInterface;
	EFI_UNUSED_SERVICE ReinstallProtocolInterface;
	EFI_UNUSED_SERVICE UninstallProtocolInterface;
	EFI_HANDLE_PROTOCOL HandleProtocol;
	// Holds a place only: without it LocateHandle would move from offset 100 to 96, where the
	// firmware has RegisterProtocolNotify.
	void *Reserved;
	EFI_UNUSED_SERVICE RegisterProtocolNotify;
	EFI_LOCATE_HANDLE LocateHandle;
	EFI_LOCATE_DEVICE_PATH LocateDevicePath;
	EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
	EFI_UNUSED_SERVICE LoadImage;
	EFI_UNUSED_SERVICE StartImage;
	EFI_UNUSED_SERVICE Exit;
	EFI_UNUSED_SERVICE UnloadImage;
	EFI_EXIT_BOOT_SERVICES ExitBootServices;
	EFI_UNUSED_SERVICE GetNextMonotonicCount;
	EFI_STALL Stall;
	EFI_UNUSED_SERVICE SetWatchdogTimer;
	EFI_UNUSED_SERVICE ConnectController;
	EFI_DISCONNECT_CONTROLLER DisconnectController;
	EFI_UNUSED_SERVICE OpenProtocol;
	EFI_UNUSED_SERVICE CloseProtocol;
	EFI_UNUSED_SERVICE OpenProtocolInformation;
	EFI_UNUSED_SERVICE ProtocolsPerHandle;
	EFI_UNUSED_SERVICE LocateHandleBuffer;
	EFI_LOCATE_PROTOCOL LocateProtocol;
	EFI_UNUSED_SERVICE InstallMultipleProtocolInterfaces;
	EFI_UNUSED_SERVICE UninstallMultipleProtocolInterfaces;
	EFI_UNUSED_SERVICE CalculateCrc32;
	EFI_UNUSED_SERVICE CopyMem;
	EFI_UNUSED_SERVICE SetMem;
	EFI_UNUSED_SERVICE CreateEventEx;
};

// Runtime services.

constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
// Valid only together with EFI_VARIABLE_BOOTSERVICE_ACCESS, so a variable visible at run time has
// 0x6, or 0x7 when it is also non-volatile.
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

// Reads VirtualStart from each descriptor, so the caller fills those in first. It may be called
// only after ExitBootServices has succeeded, and only once per boot.
typedef EFI_STATUS(EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(UINTN MemoryMapSize, UINTN DescriptorSize,
							UINT32 DescriptorVersion,
							EFI_MEMORY_DESCRIPTOR *VirtualMap);
// DataSize is in bytes and is updated on return: a text of five CHAR16 units gives 10. Nothing
// guarantees a terminating NUL in the data.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
					     UINT32 *Attributes, UINTN *DataSize, void *Data);
// A DataSize of 0 deletes the variable instead of storing an empty one.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
					     UINT32 Attributes, UINTN DataSize, void *Data);

// Unlike the boot services, these remain available after ExitBootServices. The same slot rule
// holds: SetVirtualAddressMap follows four unused slots, at 24 + 4 * 4 = 40.
struct EFI_RUNTIME_SERVICES {
	EFI_TABLE_HEADER Hdr;
	EFI_UNUSED_SERVICE GetTime;
	EFI_UNUSED_SERVICE SetTime;
	EFI_UNUSED_SERVICE GetWakeupTime;
	EFI_UNUSED_SERVICE SetWakeupTime;
	EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
	EFI_UNUSED_SERVICE ConvertPointer;
	EFI_GET_VARIABLE GetVariable;
	EFI_UNUSED_SERVICE GetNextVariableName;
	EFI_SET_VARIABLE SetVariable;
	EFI_UNUSED_SERVICE GetNextHighMonotonicCount;
	EFI_UNUSED_SERVICE ResetSystem;
	EFI_UNUSED_SERVICE UpdateCapsule;
	EFI_UNUSED_SERVICE QueryCapsuleCapabilities;
	EFI_UNUSED_SERVICE QueryVariableInfo;
};

// Console.

struct EFI_INPUT_KEY {
	// Zero for a key that yields a character, while UnicodeChar is zero for keys such as the
	// arrows; telling keys apart takes both fields.
	UINT16 ScanCode;
	CHAR16 UnicodeChar;
};

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
// Does not wait: without a pending key it returns EFI_NOT_READY. A caller that wants to wait does
// so on WaitForKey first.
typedef EFI_STATUS(EFIAPI *EFI_INPUT_READ_KEY)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
	EFI_UNUSED_SERVICE Reset;
	EFI_INPUT_READ_KEY ReadKeyStroke;
	// Belongs to the protocol, so it may be waited on but must not be closed, unlike a timer event
	// the caller created.
	EFI_EVENT WaitForKey;
};

// Declared ahead because the function type below takes a pointer to the record that in turn holds
// the function. These are plain C calls: the protocol pointer has to be passed explicitly as This.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
	EFI_UNUSED_SERVICE Reset;
	EFI_TEXT_STRING OutputString;
	EFI_UNUSED_SERVICE TestString;
	EFI_UNUSED_SERVICE QueryMode;
	EFI_UNUSED_SERVICE SetMode;
	EFI_UNUSED_SERVICE SetAttribute;
	EFI_UNUSED_SERVICE ClearScreen;
	EFI_UNUSED_SERVICE SetCursorPosition;
	EFI_UNUSED_SERVICE EnableCursor;
	void *Mode;
};

// System table.

struct EFI_SYSTEM_TABLE {
	EFI_TABLE_HEADER Hdr;
	CHAR16 *FirmwareVendor;
	UINT32 FirmwareRevision;
	EFI_HANDLE ConsoleInHandle;
	// Can be null on a machine without a console input, the case that await_keypress reports as
	// EFI_UNSUPPORTED.
	EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
	EFI_HANDLE ConsoleOutHandle;
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
	EFI_HANDLE StandardErrorHandle;
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
	EFI_RUNTIME_SERVICES *RuntimeServices;
	EFI_BOOT_SERVICES *BootServices;
	// This count and the array pointer after it can both change when a table is installed or
	// removed, so each look-up should read them afresh.
	UINTN NumberOfTableEntries;
	EFI_CONFIGURATION_TABLE *ConfigurationTable;
};

// Loaded image.

struct EFI_LOADED_IMAGE_PROTOCOL {
	UINT32 Revision;
	EFI_HANDLE ParentHandle;
	EFI_SYSTEM_TABLE *SystemTable;
	EFI_HANDLE DeviceHandle;
	EFI_DEVICE_PATH_PROTOCOL *FilePath;
	void *Reserved;
	// In bytes, while a command line held in LoadOptions is CHAR16 text; a reader must stop at
	// this size and not count on a NUL.
	UINT32 LoadOptionsSize;
	void *LoadOptions;
	void *ImageBase;
	// Aligned to 8, which leaves four bytes of padding after ImageBase: that ends at 36 and this
	// starts at 40.
	UINT64 ImageSize;
	EFI_MEMORY_TYPE ImageCodeType;
	EFI_MEMORY_TYPE ImageDataType;
	EFI_UNUSED_SERVICE Unload;
};

// Graphics output.

enum EFI_GRAPHICS_PIXEL_FORMAT : UINT32 {
	// The names give the bytes in memory order, so in a little-endian pixel word red is at bit 0
	// here and at bit 16 in the next format.
	PixelRedGreenBlueReserved8BitPerColor,
	PixelBlueGreenRedReserved8BitPerColor,
	PixelBitMask,
	// The mode offers no linear frame buffer, so FrameBufferBase is of no use with it and drawing
	// would have to go through Blt.
	PixelBltOnly,
	PixelFormatMax
};

struct EFI_PIXEL_BITMASK {
	// The masks count only when PixelFormat is PixelBitMask. A RedMask of 0x00ff0000 means a shift
	// of 16 and a width of 8.
	UINT32 RedMask;
	UINT32 GreenMask;
	UINT32 BlueMask;
	UINT32 ReservedMask;
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
	UINT32 Version;
	UINT32 HorizontalResolution;
	UINT32 VerticalResolution;
	EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
	EFI_PIXEL_BITMASK PixelInformation;
	// Can exceed HorizontalResolution, so the line length must come from here: 1376 pixels per
	// line at 32 bits make 5504 bytes, although 1366 visible ones would suggest 5464.
	UINT32 PixelsPerScanLine;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
	// A count, so valid mode numbers run from 0 to MaxMode - 1.
	UINT32 MaxMode;
	UINT32 Mode;
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
	UINTN SizeOfInfo;
	// A 64-bit address, which display_info_table carries in two halves: 0x180000000 splits into
	// base_low 0x80000000 and base_high 1.
	EFI_PHYSICAL_ADDRESS FrameBufferBase;
	UINTN FrameBufferSize;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;
// Allocates the *Info it returns, so the caller releases each one with FreePool; walking a mode
// list without that leaks a record per mode.
typedef EFI_STATUS(EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE)(
	EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
// Changes what the protocol's Mode record describes, so resolution, line length and
// FrameBufferBase must be read again after a success.
typedef EFI_STATUS(EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
								  UINT32 ModeNumber);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
	EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;
	EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE SetMode;
	EFI_UNUSED_SERVICE Blt;
	EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode;
};

// Files.

struct EFI_TIME {
	UINT16 Year;
	UINT8 Month;
	UINT8 Day;
	UINT8 Hour;
	UINT8 Minute;
	UINT8 Second;
	// Fills byte 7, so that Nanosecond starts at its natural offset 8 and the record has no hidden
	// padding.
	UINT8 Pad1;
	UINT32 Nanosecond;
	INT16 TimeZone;
	UINT8 Daylight;
	UINT8 Pad2;
};

struct EFI_FILE_INFO {
	// The size of this whole record including the name; the length of the file's contents is
	// FileSize.
	UINT64 Size;
	UINT64 FileSize;
	UINT64 PhysicalSize;
	EFI_TIME CreateTime;
	EFI_TIME LastAccessTime;
	EFI_TIME ModificationTime;
	UINT64 Attribute;
	// Takes no part in sizeof, so a buffer for GetInfo needs room beyond the 80 fixed bytes: a
	// name of six units with its NUL adds 14, making 94.
	CHAR16 FileName[];
};

constexpr UINT64 EFI_FILE_MODE_READ = 0x1;
constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;

struct EFI_FILE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
					  const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
// BufferSize returns the bytes really read, which may be fewer than asked for; success with 0
// bytes means the end of the file.
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, void *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_INFO)(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
					      UINTN *BufferSize, void *Buffer);

struct EFI_FILE_PROTOCOL {
	UINT64 Revision;
	EFI_FILE_OPEN Open;
	EFI_FILE_CLOSE Close;
	EFI_UNUSED_SERVICE Delete;
	EFI_FILE_READ Read;
	EFI_UNUSED_SERVICE Write;
	EFI_UNUSED_SERVICE GetPosition;
	EFI_UNUSED_SERVICE SetPosition;
	EFI_FILE_GET_INFO GetInfo;
	EFI_UNUSED_SERVICE SetInfo;
	EFI_UNUSED_SERVICE Flush;
};

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME)(
	EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
	UINT64 Revision;
	EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};

struct EFI_LOAD_FILE2_PROTOCOL;
// Called first with a null Buffer, it returns EFI_BUFFER_TOO_SMALL and the size needed in
// *BufferSize; the second call fills the buffer. BootPolicy must be false for this protocol.
typedef EFI_STATUS(EFIAPI *EFI_LOAD_FILE2)(EFI_LOAD_FILE2_PROTOCOL *This,
					   EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
					   UINTN *BufferSize, void *Buffer);

struct EFI_LOAD_FILE2_PROTOCOL {
	EFI_LOAD_FILE2 LoadFile;
};

// Returns a pointer and no status: null means failure, and otherwise the path is pool memory that
// the caller frees.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_PATH)(const CHAR16 *TextDevicePath);

struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
	EFI_UNUSED_SERVICE ConvertTextToDeviceNode;
	EFI_DEVICE_PATH_FROM_TEXT_PATH ConvertTextToDevicePath;
};

// Random numbers.

typedef EFI_GUID EFI_RNG_ALGORITHM;

struct EFI_RNG_PROTOCOL;
// A null RNGAlgorithm selects the firmware's default generator; EFI_RNG_ALGORITHM_RAW asks for
// unprocessed entropy and may be refused with EFI_UNSUPPORTED.
typedef EFI_STATUS(EFIAPI *EFI_RNG_GET_RNG)(EFI_RNG_PROTOCOL *This, const EFI_RNG_ALGORITHM *RNGAlgorithm,
					    UINTN RNGValueLength, UINT8 *RNGValue);

struct EFI_RNG_PROTOCOL {
	EFI_UNUSED_SERVICE GetInfo;
	EFI_RNG_GET_RNG GetRNG;
};

// TPM 2.

typedef UINT32 EFI_TCG2_EVENT_LOG_FORMAT;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 0x1;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x2;

// Packed to 4 + 2 + 4 + 4 = 14 bytes; natural alignment would put PCRIndex at 8 and make it 16.
// The last two fields are therefore unaligned and should be accessed through the record, not
// through a UINT32 pointer.
struct [[gnu::packed]] EFI_TCG2_EVENT_HEADER {
	UINT32 HeaderSize;
	UINT16 HeaderVersion;
	UINT32 PCRIndex;
	UINT32 EventType;
};

struct [[gnu::packed]] EFI_TCG2_EVENT {
	// Counts everything: this field, the header and the event data. Eight bytes of data give 4 +
	// 14 + 8 = 26.
	UINT32 Size;
	EFI_TCG2_EVENT_HEADER Header;
	UINT8 Event[];
};

struct EFI_TCG2_PROTOCOL;
// EventLogLastEntry is where the last entry starts, not where the log ends; the end is found by
// adding that entry's own size.
typedef EFI_STATUS(EFIAPI *EFI_TCG2_GET_EVENT_LOG)(EFI_TCG2_PROTOCOL *This,
						   EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
						   EFI_PHYSICAL_ADDRESS *EventLogLocation,
						   EFI_PHYSICAL_ADDRESS *EventLogLastEntry,
						   BOOLEAN *EventLogTruncated);
// The parameter widths matter to the call itself: a 64-bit argument takes an even-numbered
// register pair, so with This in r0, Flags goes in r2 and r3 and r1 stays unused. A 32-bit Flags
// would arrive in the wrong place.
typedef EFI_STATUS(EFIAPI *EFI_TCG2_HASH_LOG_EXTEND_EVENT)(EFI_TCG2_PROTOCOL *This, UINT64 Flags,
							   EFI_PHYSICAL_ADDRESS DataToHash,
							   UINT64 DataToHashLen,
							   EFI_TCG2_EVENT *EfiTcgEvent);

struct EFI_TCG2_PROTOCOL {
	EFI_UNUSED_SERVICE GetCapability;
	EFI_TCG2_GET_EVENT_LOG GetEventLog;
	EFI_TCG2_HASH_LOG_EXTEND_EVENT HashLogExtendEvent;
	EFI_UNUSED_SERVICE SubmitCommand;
	EFI_UNUSED_SERVICE GetActivePcrBanks;
	EFI_UNUSED_SERVICE SetActivePcrBanks;
	EFI_UNUSED_SERVICE GetResultOfSetActivePcrBanks;
};

// PCI I/O.

enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
	EfiPciIoWidthUint8,
	EfiPciIoWidthUint16,
	EfiPciIoWidthUint32,
	EfiPciIoWidthUint64
};

struct EFI_PCI_IO_PROTOCOL;
// Count is in elements of Width, not bytes: sixteen EfiPciIoWidthUint32 elements cover 64 bytes of
// configuration space. Buffer must hold that much, and Offset must be a multiple of the width.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL *This,
						       EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
						       UINTN Count, void *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_GET_LOCATION)(EFI_PCI_IO_PROTOCOL *This,
							     UINTN *SegmentNumber, UINTN *BusNumber,
							     UINTN *DeviceNumber, UINTN *FunctionNumber);

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
	EFI_PCI_IO_PROTOCOL_CONFIG Read;
	EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

struct EFI_PCI_IO_PROTOCOL_ACCESS {
	EFI_UNUSED_SERVICE Read;
	EFI_UNUSED_SERVICE Write;
};

struct EFI_PCI_IO_PROTOCOL {
	EFI_UNUSED_SERVICE PollMem;
	EFI_UNUSED_SERVICE PollIo;
	EFI_PCI_IO_PROTOCOL_ACCESS Mem;
	EFI_PCI_IO_PROTOCOL_ACCESS Io;
	// Configuration space, at 2 * 4 + 2 * 8 = 24 on the target: the two access records before it
	// take two slots each, though the stub calls neither.
	EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
	EFI_UNUSED_SERVICE CopyMem;
	EFI_UNUSED_SERVICE Map;
	EFI_UNUSED_SERVICE Unmap;
	EFI_UNUSED_SERVICE AllocateBuffer;
	EFI_UNUSED_SERVICE FreeBuffer;
	EFI_UNUSED_SERVICE Flush;
	EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
	EFI_UNUSED_SERVICE Attributes;
	EFI_UNUSED_SERVICE GetBarAttributes;
	EFI_UNUSED_SERVICE SetBarAttributes;
	UINT64 RomSize;
	void *RomImage;
};

// Memory attributes of the image's own pages.

struct EFI_MEMORY_ATTRIBUTE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_ATTRIBUTES)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *This,
						      EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
						      UINT64 *Attributes);
// Acts on the bits given in Attributes and leaves the others as they are, so making pages
// read-only and executable takes two calls: one setting EFI_MEMORY_RO and one clearing
// EFI_MEMORY_XP. Address and length must be multiples of 4096.
typedef EFI_STATUS(EFIAPI *EFI_SET_MEMORY_ATTRIBUTES)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *This,
						      EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
						      UINT64 Attributes);

struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
	EFI_GET_MEMORY_ATTRIBUTES GetMemoryAttributes;
	// Has the same type as ClearMemoryAttributes after it, so swapping the two would still compile
	// and would do the opposite of what is asked.
	EFI_SET_MEMORY_ATTRIBUTES SetMemoryAttributes;
	EFI_SET_MEMORY_ATTRIBUTES ClearMemoryAttributes;
};

// Configuration tables the firmware may publish.

struct EFI_RT_PROPERTIES_TABLE {
	UINT16 Version;
	UINT16 Length;
	UINT32 RuntimeServicesSupported;
};

// A bit in RuntimeServicesSupported. Firmware that publishes no such table supports all the
// services, so a missing table must not be taken as a mask of 0.
constexpr UINT32 EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x0080;

#if defined(ORVIK_TARGET)
// The 32-bit ARM layouts the firmware shares with the stub.
static_assert(sizeof(void *) == 4 && sizeof(UINTN) == 4);
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
// The enums name UINT32 as their underlying type because some ARM ABIs otherwise shrink a small
// enum to one byte, which would shift the members after it.
static_assert(sizeof(EFI_MEMORY_TYPE) == 4 && sizeof(EFI_ALLOCATE_TYPE) == 4 &&
	      sizeof(EFI_GRAPHICS_PIXEL_FORMAT) == 4 && sizeof(EFI_PCI_IO_PROTOCOL_WIDTH) == 4 &&
	      sizeof(EFI_LOCATE_SEARCH_TYPE) == 4 && sizeof(EFI_TIMER_DELAY) == 4);

static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 36);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 44);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 60);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 64);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 72);

// Also the step of the firmware's table array: 16 bytes of GUID and a 4-byte pointer. A 64-bit
// host has 24, one reason why these checks are for the target alone.
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);
static_assert(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);

static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);

static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 32);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePages) == 36);
static_assert(offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 40);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 44);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 48);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 52);
static_assert(offsetof(EFI_BOOT_SERVICES, SetTimer) == 56);
static_assert(offsetof(EFI_BOOT_SERVICES, WaitForEvent) == 60);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 68);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 88);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 100);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 104);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 108);
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 128);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 136);
static_assert(offsetof(EFI_BOOT_SERVICES, DisconnectController) == 148);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 172);
static_assert(sizeof(EFI_BOOT_SERVICES) == 200);

static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 40);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 48);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 56);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 80);

static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 4);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == 4);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 8);
static_assert(sizeof(EFI_INPUT_KEY) == 4);

static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, SystemTable) == 8);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 16);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 48);
// Unload ends at byte 60; the 8-byte alignment that ImageSize brings rounds the record up to 64.
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 64);

static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, SetMode) == 4);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == 12);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info) == 8);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, SizeOfInfo) == 12);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 16);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferSize) == 24);
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 32);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelFormat) == 12);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine) == 32);
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);

static_assert(sizeof(EFI_TIME) == 16);
static_assert(offsetof(EFI_FILE_INFO, FileSize) == 8);
static_assert(offsetof(EFI_FILE_INFO, CreateTime) == 24);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);
static_assert(offsetof(EFI_FILE_INFO, FileName) == 80);
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Close) == 12);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 20);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 36);
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);

static_assert(offsetof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, ConvertTextToDevicePath) == 4);
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);
static_assert(offsetof(EFI_RNG_PROTOCOL, GetRNG) == 4);

static_assert(offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == 4);
static_assert(offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 8);
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14);
static_assert(offsetof(EFI_TCG2_EVENT, Event) == 18);

static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 24);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 72);
// RomImage ends at 84, and RomSize's alignment adds the last four bytes.
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 88);

static_assert(offsetof(EFI_MEMORY_ATTRIBUTE_PROTOCOL, ClearMemoryAttributes) == 8);
static_assert(sizeof(EFI_RT_PROPERTIES_TABLE) == 8);
#endif

#endif
