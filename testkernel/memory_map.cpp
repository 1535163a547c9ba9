#include "bytes.h"
#include "params.h"
#include "uefi.h"

namespace tk {

namespace {

constexpr uint64_t all_ones = ~uint64_t(0);
constexpr uint64_t virtual_base = 0x20000000;  // 512 MiB
constexpr uint64_t align_small = 0x10000;      // 64 KiB
constexpr uint64_t align_large = 0x200000;     // 2 MiB

// The image's virtual layout of the runtime regions: one after another
// from 512 MiB in map order, each on 64 KiB, or on 2 MiB when it starts on
// a 2 MiB boundary and is at least 2 MiB long from its 64 KiB frame, each
// keeping the low 16 bits of its physical address.
struct virtual_layout {
    uint64_t base = virtual_base;

    // The VirtualStart of the next runtime descriptor d; moves past it.
    uint64_t place(const memory_descriptor &d)
    {
        uint64_t frame = d.physical_start & ~(align_small - 1);
        uint64_t size = (d.pages << 12) + (d.physical_start - frame);
        bool large = (d.physical_start & (align_large - 1)) == 0 && size >= align_large;
        uint64_t align = large ? align_large : align_small;
        base = (base + align - 1) & ~(align - 1);
        uint64_t start = base + (d.physical_start - frame);
        base += size;
        return start;
    }
};

// The VirtualStart that the expectation of the parameter block asks of
// runtime descriptor d.
uint64_t expected_virtual_start(const memory_descriptor &d, virtual_layout &layout)
{
    uint32_t kind = kernel_parameters.runtime_va;
    if (kind == runtime_va_virtual)
        return layout.place(d);
    if (kind == runtime_va_identity)
        return d.physical_start;
    return all_ones;
}

// The record's fields against the values of "/chosen", and its shape:
// descriptors of at least 40 bytes, version 1, a size within the capacity
// and a whole number of descriptors. Returns whether the map can be walked.
bool check_record(uint32_t record, const memory_map &map, report &r)
{
    uint32_t size = read_le32(record), descriptor_size = read_le32(record + 4);
    uint32_t version = read_le32(record + 8), capacity = read_le32(record + 16);
    print(line().add("memory-map record at ").add_hex(record).add(": size ").add_hex(size)
              .add(", descriptor size ").add_hex(descriptor_size).add(", version ")
              .add_hex(version).add(", capacity ").add_hex(capacity));
    expect_equal(r, "/chosen orvik,uefi-mmap-start, record + 24", map.start, record + 24);
    expect_equal(r, "/chosen orvik,uefi-mmap-size, record's", map.size, size);
    expect_equal(r, "/chosen orvik,uefi-mmap-desc-size, record's", map.descriptor_size,
                 descriptor_size);
    expect_equal(r, "/chosen orvik,uefi-mmap-desc-ver, record's", map.descriptor_version,
                 version);
    expect_equal(r, "memory-map descriptor version", version, 1);
    if (size > capacity)
        fail(r, "memory-map size", "above the capacity", "at most the capacity");
    if (descriptor_size < 40) {
        fail(r, "memory-map descriptor size", "below 40", "at least 40");
        return false;
    }
    uint32_t rest = size;
    while (rest >= descriptor_size)
        rest -= descriptor_size;
    expect_equal(r, "memory-map size past whole descriptors", rest, 0);
    return map.walkable();
}

}  // namespace

memory_descriptor read_descriptor(uint32_t address)
{
    return {read_le32(address), read_le64(address + 8), read_le64(address + 16),
            read_le64(address + 24), read_le64(address + 32)};
}

uint32_t physical_address(const memory_map &map, uint32_t address)
{
    if (!map.walkable())
        return address;
    for (uint32_t offset = 0; offset < map.size; offset += map.descriptor_size) {
        memory_descriptor d = read_descriptor(map.start + offset);
        uint64_t start = d.virtual_start;
        if (d.runtime() && start != d.physical_start && start != all_ones && address >= start &&
            address < start + (d.pages << 12))
            return uint32_t(d.physical_start + (address - start));
    }
    return address;
}

void check_memory_map(uefi_handoff &handoff, report &r)
{
    const memory_map &map = handoff.map;
    if (handoff.memory_map_record == 0 || !check_record(handoff.memory_map_record, map, r))
        return;
    bool expected = kernel_parameters.checks & expects::runtime_va;
    virtual_layout layout;
    uint32_t descriptors = 0, runtime = 0;
    for (uint32_t offset = 0; offset < map.size; offset += map.descriptor_size) {
        memory_descriptor d = read_descriptor(map.start + offset);
        descriptors++;
        if (!d.runtime())
            continue;
        uint32_t index = descriptors - 1;
        print(line().add("runtime descriptor ").add_hex(index).add(": type ").add_hex(d.type).add(", ").add_hex(uint32_t(d.pages))
                  .add(" pages at ").add_hex(uint32_t(d.physical_start)).add(", virtual ")
                  .add_hex64(d.virtual_start));
        runtime++;
        if (expected)
            expect_equal64(r, line().add("runtime descriptor ").add_hex(index)
                                  .add(" VirtualStart").text, d.virtual_start,
                           expected_virtual_start(d, layout));
    }
    print(line().add("memory map: ").add_hex(descriptors).add(" descriptors, ").add_hex(runtime)
              .add(" runtime"));
    if (expected && runtime == 0)
        fail(r, "runtime descriptors", "none", "at least one");
}

}  // namespace tk
