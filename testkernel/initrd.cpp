#include "bytes.h"
#include "initrd.h"
#include "params.h"

namespace tk {

namespace {

// ORVIK_EFI_INITRD_MEDIA_GUID, {5568e427-68fc-4f3d-ac74-ca555231cc68}, in
// its little-endian UEFI bytes.
constexpr uint8_t initrd_guid[16] = {0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
                                     0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68};
constexpr uint32_t entry_size = 20;
constexpr uint32_t record_size = 8;

bool is_initrd_entry(uint32_t entry)
{
    for (uint32_t i = 0; i < 16; i++)
        if (read_byte(entry + i) != initrd_guid[i])
            return false;
    return true;
}

}  // namespace

uint32_t initrd_checksum(uint32_t address, uint32_t size)
{
    uint32_t hash = 0x811c9dc5;
    for (uint32_t i = 0; i < size; i++)
        hash = (hash ^ read_byte(address + i)) * 0x01000193;
    return hash;
}

void check_initrd(const uefi_handoff &handoff, report &r)
{
    const volatile kernel_params &p = kernel_parameters;
    bool expected = p.checks & expects::initrd;
    if (!expected && !(p.checks & expects::no_initrd))
        return;
    if (handoff.config_tables == 0)
        return;
    uint32_t count = 0, record = 0;
    for (uint32_t i = 0; i < handoff.config_table_count; i++) {
        uint32_t entry = handoff.config_tables + i * entry_size;
        if (is_initrd_entry(entry) && count++ == 0)
            record = read_le32(entry + 16);
    }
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
    if (!expect_equal(r, "initial RAM disk size", size, p.initrd_size))
        return;
    uint32_t checksum = initrd_checksum(start, size);
    print(line().add("initial RAM disk checksum ").add_hex(checksum));
    expect_equal(r, "initial RAM disk checksum", checksum, p.initrd_checksum);
}

}  // namespace tk
