/*
 * Checks two things a UEFI boot leaves behind: the 64-byte display record found by its GUID among
 * the configuration tables, and the class and Command register of one PCI bridge. Both checks take
 * their expected values from kernel_parameters, print the values read before comparing them, and
 * record mismatches in the report. The display check goes from find_tables to check_record. The
 * bridge check goes through the device tree to the base of configuration space, then to the
 * function's address, and stops when a step yields nothing.
 */
#include "devices.h"

#include "bytes.h"
#include "guid.h"
#include "params.h"

namespace tk {

namespace {

constexpr uint32_t display_size = 64;

// DISPLAY_INFO_TABLE_GUID.
constexpr guid display_guid = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

// The stretches of the record that no field names: all zero.
struct zero_stretch {
    uint8_t from, to;  // [from, to)
};
// Together with the fields check_record decodes, these ranges account for all 64 bytes: the fields
// lie at 0x0f, 0x12 to 0x1f, 0x24 to 0x2d, 0x32, 0x33 and 0x36 to 0x3d. Bytes that become a field
// must leave this list, or a nonzero value there fails.
constexpr zero_stretch zero_stretches[] = {{0x00, 0x0f}, {0x10, 0x12}, {0x20, 0x24},
                                           {0x2e, 0x32}, {0x34, 0x36}, {0x3e, 0x40}};

void check_record(uint32_t record, report &r)
{
    const volatile kernel_params &p = kernel_parameters;
    // The raw record is printed first, in two lines of eight words, so that a mismatch reported
    // below can be read against it.
    for (uint32_t half = 0; half < display_size; half += 32) {
        line dump;
        dump.add("display record ").add_hex(half).add(":");
        for (uint32_t i = half; i < half + 32; i += 4)
            dump.add(" ").add_digits(read_le32(record + i), 8);
        print(dump);
    }
    uint32_t width = read_le16(record + 0x12), height = read_le16(record + 0x14);
    uint32_t bits = read_le16(record + 0x16), line_bytes = read_le16(record + 0x24);
    uint32_t base_low = read_le32(record + 0x18), base_high = read_le32(record + 0x3a);
    uint32_t frame_bytes = read_le32(record + 0x1c), flags = read_le32(record + 0x36);
    uint32_t channels = 0, shifts = 0;
    // The four byte pairs at 0x26 to 0x2d are split into two words, pair 0 in the lowest byte:
    // first bytes 8, 8, 8, 0 pack to 0x00080808. The parameters must use the same packing.
    for (uint32_t i = 0; i < 4; i++) {
        channels |= uint32_t(read_byte(record + 0x26 + 2 * i)) << (8 * i);
        shifts |= uint32_t(read_byte(record + 0x27 + 2 * i)) << (8 * i);
    }
    print(line().add("display: kind ").add_hex(read_byte(record + 0x0f)).add(", ").add_hex(width)
              .add(" x ").add_hex(height).add(", ").add_hex(bits).add(" bits, lines of ")
              .add_hex(line_bytes).add(" bytes"));
    print(line().add("display: frame buffer ").add_hex(base_high).add(" ").add_hex(base_low)
              .add(", ").add_hex(frame_bytes).add(" bytes, flags ").add_hex(flags));
    print(line().add("display: channel bits ").add_hex(channels).add(", shifts ").add_hex(shifts));

    for (const zero_stretch &z : zero_stretches)
        for (uint32_t i = z.from; i < z.to; i++)
            expect_equal(r, line().add("display byte ").add_hex(i).text, read_byte(record + i), 0);
    expect_equal(r, "display kind", read_byte(record + 0x0f), 0x70);
    expect_equal(r, "display width", width, p.display_width);
    expect_equal(r, "display height", height, p.display_height);
    expect_equal(r, "display bits per pixel", bits, p.display_bits_per_pixel);
    expect_equal(r, "display line bytes", line_bytes, p.display_line_bytes);
    // Derived from the record's own line length and height, not from a parameter: 0x1000 bytes by
    // 0x300 lines gives 0x300000. Both factors are 16-bit values, so the product fits in 32 bits.
    expect_equal(r, "display frame bytes", frame_bytes, line_bytes * height);
    expect_equal(r, "display channel bits", channels, p.display_channels);
    expect_equal(r, "display channel shifts", shifts, p.display_shifts);
    expect_equal(r, "display fixed one", read_byte(record + 0x32), 1);
    expect_equal(r, "display fixed zero", read_byte(record + 0x33), 0);
    expect_equal(r, "display fill flags", flags, base_high != 0 ? 3 : 1);
    // The address has no expected value to compare with, so it fails only when both words are
    // zero.
    if (base_low == 0 && base_high == 0)
        fail(r, "display frame buffer", "0", "an address");
}

// ECAM: 4 KiB of configuration space per function.
uint32_t config_address(uint32_t base, uint32_t location)
{
    // The location packs the bus above bit 7, the device in bits 7:3 and the function in bits 2:0.
    // Location 0x0108 is bus 1, device 1, function 0, and gives base + 0x108000.
    uint32_t bus = location >> 8, device = (location >> 3) & 0x1f, function = location & 7;
    return base + (bus << 20 | device << 15 | function << 12);
}

// The configuration space's base from the first "reg" entry of the
// generic PCI host node, by the root's #address-cells; 0 when not found.
uint32_t ecam_base(const fdt &tree, report &r)
{
    uint32_t root = fdt_root(tree);
    uint32_t node = fdt_compatible_node(tree, "pci-host-ecam-generic");
    if (root == ~0u || node == ~0u) {
        fail(r, "PCI host node", "missing", "a pci-host-ecam-generic node");
        return 0;
    }
    // Two cells stay in force when the root has no #address-cells property or one that is not four
    // bytes long.
    uint32_t value, length, cells = 2;
    if (fdt_property(tree, root, "#address-cells", value, length) && length == 4)
        cells = read_be32(value);
    // The count is limited to 1 or 2 before it is used: 0 would make cells - 1 wrap below, and
    // more than 2 would not fit the two words kept.
    if (!fdt_property(tree, node, "reg", value, length) || cells == 0 || cells > 2 ||
        length < 4 * cells) {
        fail(r, "PCI host node reg", "unreadable", "an address");
        return 0;
    }
    // Cells are big-endian, the most significant first: 00000040 10000000 gives high 0x40 and low
    // 0x10000000. A single cell is the low word.
    uint32_t high = cells == 2 ? read_be32(value) : 0;
    uint32_t low = read_be32(value + 4 * (cells - 1));
    print(line().add("PCI configuration space at ").add_hex(high).add(" ").add_hex(low));
    // Configuration space is read through 32-bit addresses, so a base at or above 4 GiB is
    // reported and given up.
    if (!expect_equal(r, "PCI configuration space high word", high, 0))
        return 0;
    return low;
}

}  // namespace

void check_display_info(const uefi_handoff &handoff, report &r)
{
    const volatile kernel_params &p = kernel_parameters;
    if (p.display == display_unchecked || handoff.config_tables == 0)
        return;
    found_table found = find_tables(handoff, display_guid);
    uint32_t count = found.count, record = found.address;
    print(line().add("display-information tables: ").add_hex(count));
    if (p.display == display_absent) {
        expect_equal(r, "display-information tables", count, 0);
        return;
    }
    // The record is read only when there is exactly one table; with none, the address found is 0.
    if (!expect_equal(r, "display-information tables", count, 1))
        return;
    print(line().add("display-information table at ").add_hex(record));
    check_record(record, r);
    if (handoff.map.walkable())
        check_stretch(handoff.map, "display-information table", record, display_size, r);
}

void check_pci_bridge(const uefi_handoff &handoff, report &r)
{
    const volatile kernel_params &p = kernel_parameters;
    if (p.pci_bridge == pci_bridge_unchecked)
        return;
    uint32_t base = ecam_base(handoff.tree, r);
    if (base == 0)
        return;
    uint32_t config = config_address(base, p.pci_bridge_location);
    // The word at 0x0a has the subclass in its low byte and the base class in its high byte, so
    // base class 06 with subclass 04 reads as 0x0604.
    uint32_t class_word = read_le16(config + 0x0a), command = read_le16(config + 0x04);
    print(line().add("PCI function ").add_hex(p.pci_bridge_location).add(" at ").add_hex(config)
              .add(": class ").add_hex(class_word).add(", command ").add_hex(command));
    expect_equal(r, "PCI bridge class", class_word, 0x0604);
    expect_equal(r, "PCI bridge command", command, p.pci_bridge_command);
}

}  // namespace tk
