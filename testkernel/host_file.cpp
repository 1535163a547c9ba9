#include "input_tables.h"

namespace tk {

namespace {

constexpr uint32_t sys_open = 0x01;
constexpr uint32_t sys_close = 0x02;
constexpr uint32_t sys_write = 0x05;
constexpr uint32_t open_write_binary = 5;  // "wb"

// One semihosting call in ARM state: operation in r0, argument block in r1.
uint32_t semihost_call(uint32_t operation, const uint32_t *block)
{
    register uint32_t r0 asm("r0") = operation;
    register uint32_t r1 asm("r1") = reinterpret_cast<uint32_t>(block);
    asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

}  // namespace

bool semihost_write_file(const char *name, uint32_t name_length, uint32_t address, uint32_t size)
{
    uint32_t open[3] = {reinterpret_cast<uint32_t>(name), open_write_binary, name_length};
    uint32_t handle = semihost_call(sys_open, open);
    if (handle == 0xffffffff)
        return false;
    // SYS_WRITE returns the number of bytes not written.
    uint32_t write[3] = {handle, address, size};
    bool written = semihost_call(sys_write, write) == 0;
    uint32_t close[1] = {handle};
    return semihost_call(sys_close, close) == 0 && written;
}

}  // namespace tk
