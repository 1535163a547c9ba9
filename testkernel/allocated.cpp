#include "bytes.h"
#include "input_tables.h"
#include "params.h"
#include "uefi.h"

namespace tk {

namespace {

// Memory types whose pages the kernel may take over after the exit.
constexpr uint32_t boot_services_code = 3;
constexpr uint32_t boot_services_data = 4;
constexpr uint32_t conventional_memory = 7;

constexpr uint32_t system_table_size = 72;  // the 32-bit EFI_SYSTEM_TABLE
constexpr uint32_t record_header = 24;      // memory-map record before its descriptors

// Finds the descriptor whose pages hold address; returns whether there is one.
bool find_descriptor(const memory_map &map, uint64_t address, memory_descriptor &found)
{
    for (uint32_t offset = 0; offset < map.size; offset += map.descriptor_size) {
        memory_descriptor d = read_descriptor(map.start + offset);
        if (address >= d.physical_start && address < d.physical_end()) {
            found = d;
            return true;
        }
    }
    return false;
}

}  // namespace

void check_stretch(const memory_map &map, const char *name, uint32_t start, uint32_t size,
                   report &r)
{
    line fact;
    fact.add(name).add(" ").add_hex(start).add(" + ").add_hex(size).add(": type");
    uint64_t end = uint64_t(start) + size;
    for (uint64_t page = start & ~0xfffu; page < end;) {
        memory_descriptor d;
        if (!find_descriptor(map, page, d)) {
            print(fact.add(" none"));
            r.failures++;
            print(line().add("FAIL: ").add(name).add(" page ").add_hex(uint32_t(page))
                      .add(", in no descriptor (expected allocated memory)"));
            return;
        }
        fact.add(" ").add_hex(d.type);
        if (d.type == conventional_memory || d.type == boot_services_code ||
            d.type == boot_services_data) {
            print(fact);
            r.failures++;
            print(line().add("FAIL: ").add(name).add(" page ").add_hex(uint32_t(page))
                      .add(", type ").add_hex(d.type).add(" (expected allocated memory)"));
            return;
        }
        page = d.physical_end();
    }
    print(fact);
}

void check_allocated_stretch(const memory_map &map, const char *name, uint32_t start,
                             uint32_t size, report &r)
{
    if (map.walkable())
        check_stretch(map, name, start, size, r);
}

void check_allocated(const entry_state &state, const uefi_handoff &handoff, report &r)
{
    const memory_map &map = handoff.map;
    if (!map.walkable())
        return;
    check_stretch(map, "kernel", state.start, kernel_parameters.size, r);
    check_stretch(map, "device tree", handoff.tree.base, handoff.tree.total_size, r);
    if (handoff.system_table)
        check_stretch(map, "system table", handoff.system_table, system_table_size, r);
    if (handoff.config_tables)
        check_stretch(map, "configuration tables", handoff.config_tables,
                      handoff.config_table_count * 20, r);
    if (uint32_t record = handoff.memory_map_record)
        check_stretch(map, "memory-map record", record,
                      record_header + read_le32(record + 16), r);
    if (handoff.cpu_state_record)
        check_stretch(map, "processor-state record", handoff.cpu_state_record, 16, r);
    if (handoff.reservation_list)
        check_stretch(map, "reservation list", handoff.reservation_list, 16, r);
}

}  // namespace tk
