#include "input_tables.h"

#include "bytes.h"
#include "guid.h"
#include "params.h"

namespace tk {

namespace {


constexpr guid measurement_log_guid = {
    0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};
constexpr guid final_events_guid = {
    0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};
constexpr guid entropy_seed_guid = {
    0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

// The event-log table: log size, final-events size, format byte, the log.
constexpr uint32_t log_header = 9;
constexpr uint32_t log_tail = 3;
// TCG_PCR_EVENT: 32 bytes of header, the data size at 28. The opening
// event's algorithm count at 56 and its table of (id, digest size) at 60.
constexpr uint32_t tcg_event_header = 32;
constexpr uint32_t opening_algorithms_at = 56;
constexpr uint32_t most_algorithms = 16;

// The tables of one GUID: how many, and the first one's address. Prints a
// FAIL when the count is not the one expected (1 or 0); returns the address
// when there is exactly one.
uint32_t find_table(const uefi_handoff &handoff, const guid &g, const char *name, bool expected,
                    report &r)
{
    found_table found = find_tables(handoff, g);
    expect_equal(r, line().add(name).add(" tables").text, found.count, expected ? 1 : 0);
    if (found.count == 0)
        print(line().add(name).add(": none"));
    return found.count == 1 ? found.address : 0;
}

// The length of the crypto-agile event at event, whose digest sizes the
// opening event at log gives for its algorithms; 0 when the event is not
// whole within room bytes.
uint32_t agile_event_length(uint32_t log, uint32_t algorithms, uint32_t event, uint32_t room)
{
    uint32_t count = read_le32(event + 8);
    if (count > algorithms)
        return 0;
    uint32_t length = 12;
    for (uint32_t d = 0; d < count; d++) {
        if (length + 2 > room)
            return 0;
        uint32_t id = read_le16(event + length), digest = 0xffffffff;
        for (uint32_t a = 0; a < algorithms && digest == 0xffffffff; a++)
            if (read_le16(log + opening_algorithms_at + 4 + 4 * a) == id)
                digest = read_le16(log + opening_algorithms_at + 6 + 4 * a);
        if (digest == 0xffffffff)
            return 0;
        length += 2 + digest;
    }
    if (length + 4 > room)
        return 0;
    uint32_t data = read_le32(event + length);
    if (data > room - length - 4)
        return 0;
    return length + 4 + data;
}

// The number of events of a log of size bytes at log and where its walk
// ended: size for a log made of whole events. A crypto-agile log opens with
// an opening event in the TCG 1.2 format.
uint32_t walk_log(uint32_t log, uint32_t size, uint32_t format, uint32_t &end)
{
    uint32_t events = 0, position = 0, algorithms = 0;
    while (size - position >= 12) {
        uint32_t event = log + position, room = size - position;
        uint32_t length = 0;
        if (format == 1 || events == 0) {
            if (room >= tcg_event_header && read_le32(event + 28) <= room - tcg_event_header)
                length = tcg_event_header + read_le32(event + 28);
            if (format == 2 && length != 0) {
                algorithms = read_le32(event + opening_algorithms_at);
                if (algorithms > most_algorithms)
                    length = 0;
            }
        } else {
            length = agile_event_length(log, algorithms, event, room);
        }
        if (length == 0)
            break;
        position += length;
        events++;
    }
    end = position;
    return events;
}

// The firmware's final-events table: the events it logged after the log was
// first asked for. Those beyond the copy's final_events_size are the ones the
// copy does not hold; they are written to the host file of the log's name
// with "-final" after it. Returns whether that went well.
bool dump_final_events(const uefi_handoff &handoff, uint32_t log, uint32_t copied, report &r)
{
    const volatile kernel_params &p = kernel_parameters;
    uint32_t table = find_tables(handoff, final_events_guid).address;
    if (table == 0) {
        fail(r, "final-events table", "none", "one");
        return false;
    }
    uint32_t number = read_le32(table + 8);
    uint32_t algorithms = read_le32(log + opening_algorithms_at);
    uint32_t size = 0;
    for (uint32_t i = 0; i < number && i < 0x10000; i++) {
        uint32_t length = agile_event_length(log, algorithms, table + 16 + size, 0x100000);
        if (length == 0) {
            fail(r, "final-events table", "an event that is not whole", "whole events");
            return false;
        }
        size += length;
    }
    print(line().add("final-events table at ").add_hex(table).add(": ").add_hex(number)
              .add(" events, ").add_hex(size).add(" bytes"));
    if (handoff.map.walkable())
        check_allocated_stretch(handoff.map, "final-events table", table, 16 + size, r);
    if (copied > size) {
        fail(r, "final-events table", "shorter than the copy's final events", "longer");
        return false;
    }
    line name;
    for (uint32_t i = 0; i < p.dump_name_length; i++)
        name.put(p.dump_name[i]);
    name.add("-final");
    if (!semihost_write_file(name.text, name.length, table + 16 + copied, size - copied)) {
        fail(r, "final events host file", "not written", "written");
        return false;
    }
    print(line().add("final events after the copy written to ").add(name.text));
    return true;
}

void check_event_log(const uefi_handoff &handoff, report &r)
{
    const volatile kernel_params &p = kernel_parameters;
    bool expected = p.checks & expects::event_log;
    if (!expected && !(p.checks & expects::no_event_log))
        return;
    uint32_t table = find_table(handoff, measurement_log_guid, "event log", expected, r);
    if (table == 0 || !expected)
        return;
    uint32_t size = read_le32(table), final_events = read_le32(table + 4);
    uint32_t format = read_byte(table + 8);
    print(line().add("event log at ").add_hex(table).add(": format ").add_hex(format)
              .add(", log ").add_hex(size).add(" bytes, final events ").add_hex(final_events)
              .add(" bytes"));
    if (handoff.map.walkable())
        check_allocated_stretch(handoff.map, "event log", table, log_header + size + log_tail, r);
    expect_equal(r, "event log format", format, p.event_log_format);
    expect_equal(r, "event log final events size", final_events, p.final_events_size);
    for (uint32_t i = 0; i < log_tail; i++)
        expect_equal(r, "event log byte after the log", read_byte(table + log_header + size + i), 0);
    if (size == 0) {
        fail(r, "event log size", "0", "a log");
        return;
    }
    uint32_t end;
    uint32_t events = walk_log(table + log_header, size, format, end);
    print(line().add("event log: ").add_hex(events).add(" events, walk ends at ").add_hex(end));
    expect_equal(r, "event log walk end", end, size);

    if (p.checks & expects::dump_event_log) {
        if (semihost_write_file(const_cast<const char *>(p.dump_name), p.dump_name_length,
                                table + log_header, size))
            print(line().add("event log written to ").add(const_cast<const char *>(p.dump_name)));
        else
            fail(r, "event log host file", "not written", "written");
        if (format == 2)
            dump_final_events(handoff, table + log_header, final_events, r);
    }
}

void check_entropy_seed(const uefi_handoff &handoff, report &r)
{
    const volatile kernel_params &p = kernel_parameters;
    bool expected = p.checks & expects::entropy_seed;
    if (!expected && !(p.checks & expects::no_entropy_seed))
        return;
    uint32_t table = find_table(handoff, entropy_seed_guid, "entropy seed", expected, r);
    if (table == 0 || !expected)
        return;
    uint32_t count = read_le32(table);
    line fact;
    fact.add("entropy seed at ").add_hex(table).add(": count ").add_hex(count).add(", bytes");
    for (uint32_t i = 0; i < count && i < 8; i++)
        fact.put(' ').add_digits(read_byte(table + 4 + i), 2);
    print(fact);
    if (handoff.map.walkable() && count <= 0x10000)
        check_allocated_stretch(handoff.map, "entropy seed", table, 4 + count, r);
    if (!expect_equal(r, "entropy seed count", count, p.seed_count))
        return;
    uint32_t tail = p.seed_tail_length;
    if (tail > count) {
        fail(r, "entropy seed", "shorter than its expected end", "longer");
        return;
    }
    for (uint32_t i = 0; i < tail; i++)
        expect_equal(r, line().add("entropy seed byte ").add_hex(count - tail + i).text,
                     read_byte(table + 4 + count - tail + i), p.seed_tail[i]);
    // The RNG's 32 bytes come first, before the expected end.
    if (count - tail >= 32) {
        uint32_t any = 0;
        for (uint32_t i = 0; i < 32; i++)
            any |= read_byte(table + 4 + i);
        if (any == 0)
            fail(r, "entropy seed RNG bytes", "all zero", "not all zero");
    }
}

}  // namespace

void check_input_tables(const uefi_handoff &handoff, report &r)
{
    if (handoff.config_tables == 0)
        return;
    check_event_log(handoff, r);
    check_entropy_seed(handoff, r);
}

}  // namespace tk
