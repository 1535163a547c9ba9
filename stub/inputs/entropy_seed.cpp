// The entropy seed for the kernel: RNG bytes, the "RandomSeed" variable and
// an earlier boot stage's seed, gathered into one configuration table.
#include "input_tables.h"

#include <string.h>

#include "config_table.h"
#include "console.h"
#include "protocol_interface.h"
#include "system_table.h"

namespace {

EFI_GUID rng_protocol_guid = EFI_RNG_PROTOCOL_GUID;
EFI_GUID rng_algorithm_raw = EFI_RNG_ALGORITHM_RAW;
EFI_GUID entropy_seed_table_guid = ENTROPY_SEED_TABLE_GUID;
const CHAR16 random_seed_name[] = u"RandomSeed";

constexpr uint32_t rng_bytes = 32;

// a + b, saturated at 0xffffffff.
uint32_t saturated_sum(uint32_t a, uint32_t b) { return a + b < a ? UINT32_MAX : a + b; }

// The warning that an earlier stage's seed, when there is one, stays as it
// is; it ends without a line feed.
void warn_retaining(const entropy_seed_table *previous)
{
	if (previous != nullptr)
		log_message(LOG_WARNING "WARNING: Retaining bootloader-supplied seed only");
}

// Wipes and frees a new seed that is not published, with its warnings.
void discard_seed(entropy_seed_table *seed, uint32_t size, const entropy_seed_table *previous)
{
	memset(seed, 0, size);
	system_table_pointer->BootServices->FreePool(seed);
	log_message(LOG_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
	warn_retaining(previous);
}

} // namespace

EFI_STATUS install_entropy_seed_table()
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	EFI_RUNTIME_SERVICES *runtime = system_table_pointer->RuntimeServices;

	EFI_RNG_PROTOCOL *rng = nullptr;
	EFI_STATUS located = interface_status(
		boot->LocateProtocol(&rng_protocol_guid, nullptr, reinterpret_cast<void **>(&rng)), rng, EFI_NOT_FOUND);
	// The probe's status is not looked at: the size it leaves (0 without the
	// variable) is the variable's size.
	UINTN variable_size = 0;
	runtime->GetVariable(random_seed_name, &entropy_seed_table_guid, nullptr, &variable_size, nullptr);
	if (located != EFI_SUCCESS && variable_size == 0)
		return located;

	uint32_t need = saturated_sum(located == EFI_SUCCESS ? rng_bytes : 0, variable_size);
	auto *previous = static_cast<entropy_seed_table *>(find_config_table(ENTROPY_SEED_TABLE_GUID));
	// A previous table is taken when its count is at most 512 (also when it is
	// 0: it is then replaced, wiped and freed like any other taken table).
	bool taken = previous != nullptr && previous->count <= previous_seed_limit;
	uint32_t previous_length = taken ? previous->count : 0;
	need = saturated_sum(need, previous_length);
	uint32_t size = saturated_sum(need, sizeof(entropy_seed_table));

	entropy_seed_table *seed;
	EFI_STATUS status = boot->AllocatePool(EfiACPIReclaimMemory, size, reinterpret_cast<void **>(&seed));
	if (status != EFI_SUCCESS) {
		log_message(LOG_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
		warn_retaining(previous);
		return status;
	}

	uint32_t obtained = 0;
	if (located == EFI_SUCCESS) {
		status = rng->GetRNG(rng, &rng_algorithm_raw, rng_bytes, seed->seed);
		if (status == EFI_UNSUPPORTED)
			status = rng->GetRNG(rng, nullptr, rng_bytes, seed->seed);
		if (status == EFI_SUCCESS)
			obtained = rng_bytes;
	}
	if (variable_size != 0) {
		UINTN read = variable_size;
		status = runtime->GetVariable(random_seed_name, &entropy_seed_table_guid, nullptr, &read,
					      seed->seed + obtained);
		if (status == EFI_SUCCESS)
			status = runtime->SetVariable(random_seed_name, &entropy_seed_table_guid, 0, 0, nullptr);
		if (status == EFI_SUCCESS)
			obtained += read;
		else
			memset(seed->seed + obtained, 0, variable_size);
	}
	// A previous table alone never makes a new one.
	if (obtained != 0) {
		if (previous_length != 0)
			memcpy(seed->seed + obtained, previous->seed, previous_length);
		seed->count = obtained + previous_length;
		status = boot->InstallConfigurationTable(&entropy_seed_table_guid, seed);
		if (status == EFI_SUCCESS) {
			if (taken) {
				memset(previous->seed, 0, previous_length);
				boot->FreePool(previous);
			}
			return EFI_SUCCESS;
		}
	}
	discard_seed(seed, size, previous);
	return status;
}

EFI_STATUS read_random_bytes(uint32_t size, uint8_t *buffer)
{
	EFI_RNG_PROTOCOL *rng = nullptr;
	EFI_STATUS status = interface_status(system_table_pointer->BootServices->LocateProtocol(
						     &rng_protocol_guid, nullptr, reinterpret_cast<void **>(&rng)),
					     rng, EFI_NOT_FOUND);
	if (status != EFI_SUCCESS)
		return status;
	return rng->GetRNG(rng, nullptr, size, buffer);
}
