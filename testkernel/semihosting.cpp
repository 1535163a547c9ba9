#include "semihosting.h"

#include <stdint.h>

namespace tk {

namespace {

constexpr uint32_t sys_write0 = 0x04;
constexpr uint32_t sys_exit = 0x18;
// Reason codes of SYS_EXIT: the host exits with 0 for the first and with 1
// for any other.
constexpr uint32_t adp_stopped_application_exit = 0x20026;
constexpr uint32_t adp_stopped_run_time_error = 0x20023;

// One semihosting call in ARM state: operation in r0, argument in r1.
uint32_t semihost_call(uint32_t operation, uint32_t argument)
{
    register uint32_t r0 asm("r0") = operation;
    register uint32_t r1 asm("r1") = argument;
    asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

}  // namespace

void semihost_write(const char *text)
{
    semihost_call(sys_write0, reinterpret_cast<uint32_t>(text));
}

void semihost_exit(bool passed)
{
    semihost_call(sys_exit, passed ? adp_stopped_application_exit : adp_stopped_run_time_error);
}

}  // namespace tk
