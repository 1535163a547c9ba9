/*
 * Checks the initial RAM disk published through the UEFI configuration tables. check_initrd finds
 * the 8-byte record by GUID, has the record and the RAM disk checked against the memory map, then
 * compares size and checksum with kernel_parameters. Each step relies on the one before, so a
 * wrong table count or size ends the check early.
 */
#include "bytes.h"
#include "guid.h"
#include "initrd.h"
#include "params.h"

namespace tk {

namespace {

// ORVIK_EFI_INITRD_MEDIA_GUID.
constexpr guid initrd_guid = {
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};
constexpr uint32_t record_size = 8;

}  // namespace

uint32_t initrd_checksum(uint32_t address, uint32_t size)
{
    uint32_t hash = 0x811c9dc5;
    // Each byte is mixed in before the multiplication, which wraps modulo 2^32. The single byte
    // 0x61 gives 0xe40c292c, and a size of 0 returns the starting value.
    for (uint32_t i = 0; i < size; i++)
        hash = (hash ^ read_byte(address + i)) * 0x01000193;
    return hash;
}

void check_initrd(const uefi_handoff &handoff, report &r)
{
    const volatile kernel_params &p = kernel_parameters;
    // With neither flag set nothing is checked; if both are set, the RAM disk counts as expected.
    bool expected = p.checks & expects::initrd;
    if (!expected && !(p.checks & expects::no_initrd))
        return;
    if (handoff.config_tables == 0)
        return;
    found_table found = find_tables(handoff, initrd_guid);
    uint32_t count = found.count, record = found.address;
    if (!expected) {
        expect_equal(r, "initial RAM disk tables", count, 0);
        return;
    }
    if (!expect_equal(r, "initial RAM disk tables", count, 1))
        return;
    uint32_t start = read_le32(record), size = read_le32(record + 4);
    print(line().add("initial RAM disk at ").add_hex(start).add(", ").add_hex(size)
              .add(" bytes, record at ").add_hex(record));
    check_allocated_stretch(handoff.map, "initial RAM disk record", record, record_size, r);
    check_allocated_stretch(handoff.map, "initial RAM disk", start, size, r);
    // The checksum loop runs over size bytes taken from the record, so a size other than the
    // expected one stops here, before those bytes are read.
    if (!expect_equal(r, "initial RAM disk size", size, p.initrd_size))
        return;
    uint32_t checksum = initrd_checksum(start, size);
    print(line().add("initial RAM disk checksum ").add_hex(checksum));
    expect_equal(r, "initial RAM disk checksum", checksum, p.initrd_checksum);
}

}  // namespace tk
