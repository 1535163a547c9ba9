#include "bytes.h"
#include "guid.h"
#include "uefi.h"

namespace tk {

namespace {

// EFI_SYSTEM_TABLE_SIGNATURE, "IBI SYST", in its two words.
constexpr uint32_t signature_low = 0x20494249;
constexpr uint32_t signature_high = 0x54535953;
// Where the 32-bit system table holds NumberOfTableEntries and
// ConfigurationTable; each entry is a GUID and a 32-bit VendorTable.
constexpr uint32_t table_count_at = 64;
constexpr uint32_t tables_at = 68;
constexpr uint32_t entry_size = 20;
constexpr uint32_t most_tables = 256;

constexpr guid memory_map_record_guid = {
    0x800f683f, 0xd08b, 0x423a, {0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};
constexpr guid cpu_state_record_guid = {
    0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};
constexpr guid reservation_list_guid = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

// Adds the GUID at address in its text form, {xxxxxxxx-xxxx-...}.
line &add_guid(line &l, uint32_t address)
{
    l.put('{').add_digits(read_le32(address), 8).put('-').add_digits(read_le16(address + 4), 4)
        .put('-').add_digits(read_le16(address + 6), 4).put('-');
    for (uint32_t i = 0; i < 8; i++) {
        if (i == 2)
            l.put('-');
        l.add_digits(read_byte(address + 8 + i), 2);
    }
    return l.put('}');
}

// Exactly one table of a GUID; returns its address, or 0 when there is none.
uint32_t expect_once(const found_table &found, const char *name, report &r)
{
    expect_equal(r, line().add(name).add(" tables").text, found.count, 1);
    return found.address;
}

// Words 0 and 2 hold the CPSR during the preparation and after the exit:
// both in the mode the kernel was entered in. Words 1 and 3 are the
// control registers read with them.
void check_cpu_state_record(uint32_t record, uint32_t cpsr, report &r)
{
    uint32_t w[4];
    for (uint32_t i = 0; i < 4; i++)
        w[i] = read_le32(record + 4 * i);
    print(line().add("processor-state record at ").add_hex(record).add(": ").add_hex(w[0])
              .add(" ").add_hex(w[1]).add(" ").add_hex(w[2]).add(" ").add_hex(w[3]));
    expect_equal(r, "processor-state record mode, preparation", w[0] & 0x1f, cpsr & 0x1f);
    expect_equal(r, "processor-state record mode, after the exit", w[2] & 0x1f, cpsr & 0x1f);
}

// The reservation list of an empty list: 16 zero bytes.
void check_reservation_list(uint32_t list, report &r)
{
    line fact;
    fact.add("reservation list at ").add_hex(list).add(":");
    for (uint32_t i = 0; i < 16; i += 4)
        fact.add(" ").add_hex(read_le32(list + i));
    print(fact);
    for (uint32_t i = 0; i < 16; i += 4)
        expect_equal(r, line().add("reservation list word at ").add_hex(i).text,
                     read_le32(list + i), 0);
}

}  // namespace

void check_config_tables(const entry_state &state, uefi_handoff &handoff, report &r)
{
    uint32_t system_table = handoff.system_table;
    if (system_table == 0)
        return;
    uint32_t low = read_le32(system_table), high = read_le32(system_table + 4);
    print(line().add("system table at ").add_hex(system_table).add(": signature ").add_hex(high)
              .add(" ").add_hex(low));
    bool signed_ok = expect_equal(r, "system table signature, low word", low, signature_low);
    if (!expect_equal(r, "system table signature, high word", high, signature_high) || !signed_ok)
        return;

    uint32_t count = read_le32(system_table + table_count_at);
    uint32_t pointer = read_le32(system_table + tables_at);
    uint32_t entries = physical_address(handoff.map, pointer);
    print(line().add("configuration tables: ").add_hex(count).add(" at ").add_hex(pointer)
              .add(", physical ").add_hex(entries));
    if (count > most_tables) {
        fail(r, "configuration table count", "too large", "at most 256");
        return;
    }
    handoff.config_tables = entries;
    handoff.config_table_count = count;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t entry = entries + i * entry_size;
        line fact;
        fact.add("configuration table ").add_hex(i).add(": ");
        print(add_guid(fact, entry).add(" at ").add_hex(read_le32(entry + 16)));
    }
    handoff.memory_map_record =
        expect_once(find_tables(handoff, memory_map_record_guid), "memory-map record", r);
    handoff.cpu_state_record =
        expect_once(find_tables(handoff, cpu_state_record_guid), "processor-state record", r);
    handoff.reservation_list =
        expect_once(find_tables(handoff, reservation_list_guid), "reservation list", r);
    if (handoff.cpu_state_record)
        check_cpu_state_record(handoff.cpu_state_record, state.cpsr, r);
    if (handoff.reservation_list)
        check_reservation_list(handoff.reservation_list, r);
}

bool same_guid(uint32_t address, const guid &g)
{
    if (read_le32(address) != g.data1 || read_le16(address + 4) != g.data2 ||
        read_le16(address + 6) != g.data3)
        return false;
    for (uint32_t i = 0; i < 8; i++)
        if (read_byte(address + 8 + i) != g.data4[i])
            return false;
    return true;
}

found_table find_tables(const uefi_handoff &handoff, const guid &g)
{
    found_table found;
    for (uint32_t i = 0; i < handoff.config_table_count; i++) {
        uint32_t entry = handoff.config_tables + i * entry_size;
        if (same_guid(entry, g) && found.count++ == 0)
            found.address = read_le32(entry + 16);
    }
    return found;
}

}  // namespace tk
