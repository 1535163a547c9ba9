/*
 * The processor registers the stub reads: CPSR, SCTLR, HSCTLR and ID_MMFR0.
 * On the target each is one instruction. On the host the values come from
 * host_cpu_registers, which the tests set.
 */
#ifndef ORVIK_CPU_REGISTERS_H
#define ORVIK_CPU_REGISTERS_H

#include <stdint.h>

constexpr uint32_t cpsr_mode_mask = 0x1f;
constexpr uint32_t cpsr_mode_hyp = 0x1a;
constexpr uint32_t control_mmu_on = 1; // bit 0 (M) of SCTLR and HSCTLR

#if defined(ORVIK_HOST)

struct cpu_register_values {
	uint32_t cpsr;
	uint32_t sctlr;
	uint32_t hsctlr;
	uint32_t id_mmfr0;
	uint32_t hsctlr_reads; // counted: HSCTLR may be read only in HYP mode
};

inline cpu_register_values host_cpu_registers = {};

inline uint32_t read_cpsr() { return host_cpu_registers.cpsr; }
inline uint32_t read_sctlr() { return host_cpu_registers.sctlr; }
inline uint32_t read_hsctlr()
{
	host_cpu_registers.hsctlr_reads++;
	return host_cpu_registers.hsctlr;
}
inline uint32_t read_id_mmfr0() { return host_cpu_registers.id_mmfr0; }

#else

inline uint32_t read_cpsr()
{
	uint32_t value;
	asm volatile("mrs %0, cpsr" : "=r"(value));
	return value;
}

inline uint32_t read_sctlr()
{
	uint32_t value;
	asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value));
	return value;
}

// HYP mode only: elsewhere the instruction is undefined.
inline uint32_t read_hsctlr()
{
	uint32_t value;
	asm volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(value));
	return value;
}

inline uint32_t read_id_mmfr0()
{
	uint32_t value;
	asm volatile("mrc p15, 0, %0, c0, c1, 4" : "=r"(value));
	return value;
}

#endif

#endif
