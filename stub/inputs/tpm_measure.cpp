// Tagged-event measurements into the TPM (EV_EVENT_TAG into PCR 9).
#include "tpm_measure.h"

#include <string.h>

#include "console.h"
#include "system_table.h"

const tagged_event_entry tagged_event_table[2] = {
	{9, 0x8f3b22ec, 13, "Orvik initrd"},
	{9, 0x8f3b22ed, 26, "LOADED_IMAGE::LoadOptions"},
};

namespace {

constexpr uint32_t ev_event_tag = 6;

// EFI_TCG2_EVENT holding a TCG_PCClientTaggedEvent, packed: 26 bytes, then
// the description.
struct [[gnu::packed]] tagged_event_record {
	uint32_t size;
	uint32_t header_size;
	uint16_t header_version;
	uint32_t pcr_index;
	uint32_t event_type;
	uint32_t tagged_event_id;
	uint32_t tagged_event_data_size;
	uint8_t tagged_event_data[];
};
static_assert(sizeof(tagged_event_record) == 26);

constexpr uint32_t event_header_size = 14; // HeaderSize .. EventType

EFI_GUID tcg2_protocol_guid = EFI_TCG2_PROTOCOL_GUID;

} // namespace

EFI_STATUS tpm_measure_buffer(uint32_t address, uint32_t length, int event_index)
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	EFI_TCG2_PROTOCOL *tcg2 = nullptr;
	boot->LocateProtocol(&tcg2_protocol_guid, nullptr, reinterpret_cast<void **>(&tcg2));
	if (tcg2 == nullptr)
		return EFI_UNSUPPORTED;

	const tagged_event_entry &entry = tagged_event_table[event_index];
	uint32_t record_size = entry.description_size + sizeof(tagged_event_record);
	tagged_event_record *event;
	EFI_STATUS status = boot->AllocatePool(EfiLoaderData, record_size, reinterpret_cast<void **>(&event));
	if (status == EFI_SUCCESS) {
		// Filled on the word-aligned stack, where the compiler knows
		// each field's alignment, and copied in: the pool block's is
		// not known.
		alignas(4) tagged_event_record header;
		header.size = record_size;
		header.header_size = event_header_size;
		header.header_version = 1;
		header.pcr_index = entry.pcr;
		header.event_type = ev_event_tag;
		header.tagged_event_id = entry.tag;
		header.tagged_event_data_size = entry.description_size;
		memcpy(event, &header, sizeof(header));
		memcpy(event->tagged_event_data, entry.description, entry.description_size);
		status = tcg2->HashLogExtendEvent(tcg2, 0, address, length,
						  reinterpret_cast<EFI_TCG2_EVENT *>(event));
		boot->FreePool(event);
		if (status == EFI_SUCCESS)
			return status;
	}
	log_message(LOG_WARNING "WARNING: Failed to measure data for event %d: 0x%lx\n", event_index,
		    static_cast<unsigned long>(status));
	return status;
}
