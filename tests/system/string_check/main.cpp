/*
 * The checker's course: what it runs on, then either the sweeps of the
 * string routines or the alignment self-check, then the verdict and the
 * end of the emulation (status 0 when everything held, else 1). Any
 * exception, an alignment fault above all, ends it with its report.
 */
#include "check.h"
#include "cp15.h"
#include "semihosting.h"

extern "C" {
[[noreturn]] void check_main(uint32_t mode, uint32_t load_address);
[[noreturn]] void report_exception(uint32_t kind, uint32_t at, uint32_t status, uint32_t address);
void unaligned_word_load(void *address);
void unaligned_word_store(void *address);
void unaligned_block_load(void *address);
void unaligned_block_store(void *address);
}

namespace {

// check_mode of start.S: 0 checks the routines, the others choose the
// self-check's access.
constexpr uint32_t mode_word_load = 1;
constexpr uint32_t mode_word_store = 2;
constexpr uint32_t mode_block_load = 3;
constexpr uint32_t mode_block_store = 4;

// The kinds start.S's handlers pass: their vector's number.
constexpr uint32_t exception_undefined = 1;
constexpr uint32_t exception_supervisor_call = 2;
constexpr uint32_t exception_prefetch_abort = 3;
constexpr uint32_t exception_data_abort = 4;
constexpr uint32_t exception_interrupt = 6;
constexpr uint32_t exception_fast_interrupt = 7;

// A chain, not a table: a table of text pointers would hold absolute
// addresses.
const char *exception_name(uint32_t kind)
{
    if (kind == exception_undefined)
        return "undefined instruction";
    if (kind == exception_supervisor_call)
        return "supervisor call";
    if (kind == exception_prefetch_abort)
        return "prefetch abort";
    if (kind == exception_data_abort)
        return "data abort";
    if (kind == exception_interrupt)
        return "interrupt";
    if (kind == exception_fast_interrupt)
        return "fast interrupt";
    return "reserved exception";
}

[[noreturn]] void finish(bool passed)
{
    sc::print(tk::line().add(passed ? "PASS" : "FAIL"));
    tk::semihost_exit(passed);
    for (;;) {
    }
}

// Runs one sweep and prints its count; returns whether every case held.
bool run(const char *routine, const char *sweep, void (*cases)(sc::tally &))
{
    sc::tally t = {routine, 0, 0};
    cases(t);
    tk::line text;
    text.add(routine).add(sweep).add(": ");
    sc::add_decimal(text, int32_t(t.cases)).add(" cases, ");
    sc::add_decimal(text, int32_t(t.failures)).add(" failed");
    sc::print(text);
    return t.failures == 0;
}

// One access of the kind mode chooses, at an address one byte past a word
// boundary. With SCTLR.A set it must fault, and the data abort's report
// ends the run; an access that returns is a failure.
[[noreturn]] void self_check(uint32_t mode)
{
    const char *kind = "word load from ";
    void (*access)(void *) = unaligned_word_load;
    if (mode == mode_word_store)
        kind = "word store to ", access = unaligned_word_store;
    else if (mode == mode_block_load)
        kind = "block load from ", access = unaligned_block_load;
    else if (mode == mode_block_store)
        kind = "block store to ", access = unaligned_block_store;
    uint32_t words[3] = {0x33221100, 0x77665544, 0xbbaa9988};
    auto *address = reinterpret_cast<unsigned char *>(words) + 1;
    sc::print(tk::line().add("unaligned ").add(kind).add_hex(reinterpret_cast<uint32_t>(address))
                  .add(" by the instruction at ").add_hex(reinterpret_cast<uint32_t>(access)));
    access(address);
    sc::print(tk::line().add("FAIL: the unaligned access did not fault"));
    finish(false);
}

}  // namespace

// Called by start.S on the checker's stack, alignment checking on.
void check_main(uint32_t mode, uint32_t load_address)
{
    sc::print(tk::line().add("loaded at ").add_hex(load_address).add(", MIDR ")
                  .add_hex(tk::read_midr()).add(", SCTLR ").add_hex(tk::read_sctlr()));
    if (mode >= mode_word_load)
        self_check(mode);
    bool passed = run("memcpy", "", sc::check_memcpy);
    passed &= run("memmove", " (areas apart)", sc::check_memmove_apart);
    passed &= run("memmove", " (areas overlapping)", sc::check_memmove_overlapping);
    passed &= run("memset", "", sc::check_memset);
    passed &= run("memcmp", "", sc::check_memcmp);
    finish(passed);
}

// Called by start.S's handlers on the exception stack.
void report_exception(uint32_t kind, uint32_t at, uint32_t status, uint32_t address)
{
    tk::line text;
    text.add(exception_name(kind)).add(" at ").add_hex(at);
    if (kind == exception_data_abort)
        text.add(", fault address ").add_hex(address).add(", fault status ").add_hex(status);
    sc::print(text);
    finish(false);
}
