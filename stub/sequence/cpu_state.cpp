// The processor-state record for the kernel, and the refusal of processors
// without the Large Physical Address Extension.
#include "sequence.h"

#include "console.h"
#include "cpu_registers.h"
#include "system_table.h"

namespace {

EFI_GUID cpu_state_record_guid = CPU_STATE_RECORD_GUID;

// The published record; set by the publication, read by the completion.
uint32_t *cpu_state_record = nullptr;

// HSCTLR in HYP mode, else SCTLR: the control register of the running mode.
uint32_t read_control_register(uint32_t cpsr)
{
	return (cpsr & cpsr_mode_mask) == cpsr_mode_hyp ? read_hsctlr() : read_sctlr();
}

// The VMSA field of ID_MMFR0 (bits 3:0) names a long-descriptor
// translation for 5, 6 and 7; 8 and above are taken as negative.
bool has_lpae(uint32_t id_mmfr0)
{
	uint32_t vmsa = id_mmfr0 & 0xf;
	return vmsa >= 5 && vmsa <= 7;
}

} // namespace

EFI_STATUS publish_cpu_state_and_check_lpae()
{
	EFI_BOOT_SERVICES *boot = system_table_pointer->BootServices;
	uint32_t cpsr = read_cpsr();
	uint32_t control = read_control_register(cpsr);
	bool hyp = (cpsr & cpsr_mode_mask) == cpsr_mode_hyp;
	log_message(LOG_INFO "Entering in %s mode with MMU %sabled\n", hyp ? "HYP" : "SVC",
		    (control & control_mmu_on) ? "en" : "dis");

	uint32_t *record;
	EFI_STATUS status = boot->AllocatePool(EfiLoaderData, cpu_state_record_size,
					       reinterpret_cast<void **>(&record));
	if (status != EFI_SUCCESS) {
		log_message(LOG_ERROR "ERROR: allocate_pool() failed\n");
		return status;
	}
	record[0] = cpsr;
	record[1] = control;
	status = boot->InstallConfigurationTable(&cpu_state_record_guid, record);
	if (status != EFI_SUCCESS) {
		log_message(LOG_ERROR "ERROR: install_configuration_table() failed\n");
		boot->FreePool(record);
		return status;
	}
	if (!has_lpae(read_id_mmfr0())) {
		log_message(LOG_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
		// A record the firmware still publishes must stay allocated.
		if (boot->InstallConfigurationTable(&cpu_state_record_guid, nullptr) == EFI_SUCCESS)
			boot->FreePool(record);
		return EFI_UNSUPPORTED;
	}
	cpu_state_record = record;
	return EFI_SUCCESS;
}

void complete_cpu_state_record()
{
	uint32_t cpsr = read_cpsr();
	cpu_state_record[2] = cpsr;
	cpu_state_record[3] = read_control_register(cpsr);
}
