"""cpu_type_table as assembled: its rows, values, masks and slots, which row a
processor's MIDR selects (the first match wins), and where the dispatcher,
the table and the cache routines end up in a linked image."""

import os
import struct
import subprocess
import sys

import pytest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tools"))

from elf32 import Elf32  # noqa: E402

CROSS = "arm-none-eabi-"
SOURCES = [os.path.join(TOP, "boot", name) for name in ("cache_on.S", "cache.S")]
RETURN = 0xE1A0F00E  # mov pc, lr
ROW_WORDS = 5

# The rows as they must be: value, mask, on, off, clean (None: does nothing).
ROWS = [
    (0x41000000, 0xFF00F000, None, None, None),
    (0x41007000, 0xFFF8FE00, None, None, None),
    (0x41807200, 0xFFFFFF00, "enable_section_mmu", "disable_section_mmu", None),
    (0x41007400, 0xFF00FF00, "enable_regions_unified_cache", "disable_regions_unified_cache",
     "invalidate_unified_cache"),
    (0x41009400, 0xFF00FF00, "enable_regions_split_caches", "disable_regions_split_caches",
     "clean_dcache_by_index"),
    (0x41069260, 0xFF0FFFF0, "enable_section_mmu", "disable_section_mmu", "clean_dcache_by_test"),
    (0x00007000, 0x0000F000, None, None, None),
    (0x4401A100, 0xFFFFFFE0, "enable_section_mmu", "disable_section_mmu", "clean_dcache_by_reading"),
    (0x6901B110, 0xFFFFFFF0, "enable_section_mmu", "disable_section_mmu", "clean_dcache_by_reading"),
    (0x56056900, 0xFFFFFF00, "enable_section_mmu", "disable_section_mmu", "clean_dcache_by_reading"),
    (0x56158000, 0xFFFFF000, "enable_section_mmu", "disable_section_mmu", "clean_dcache_by_test"),
    (0x56050000, 0xFF0F0000, "enable_section_mmu", "disable_section_mmu", "clean_dcache_by_test"),
    (0x66015261, 0xFF01FFF1, "enable_section_mmu_after_invalidate", "disable_section_mmu",
     "clean_whole_dcache"),
    (0x00020000, 0x000F0000, "enable_section_mmu", "disable_section_mmu", "clean_dcache_by_reading"),
    (0x00050000, 0x000F0000, "enable_section_mmu", "disable_section_mmu", "clean_dcache_by_reading"),
    (0x00060000, 0x000F0000, "enable_section_mmu", "disable_section_mmu", "clean_dcache_by_test"),
    (0x0007B000, 0x000FF000, "enable_section_mmu_v6", "disable_section_mmu", "clean_caches_v6"),
    (0x000F0000, 0x000F0000, "enable_caches_v7", "disable_caches_v7", "clean_caches_v7"),
    (0x00000000, 0x00000000, None, None, None),
]

# MIDR, the row (1-based) it must take, and why.
MIDR_CASES = [
    (0x41560610, 1, "ARM610: ARM, MIDR[15:12] = 0"),
    (0x41000000, 1, "the row's own value"),
    (0x41007100, 2, "ARM part 0x710, MIDR[23:19] = 0"),
    (0x41047000, 2, "ARM part 0x700, architecture bits 18:16 outside the mask"),
    (0x41807203, 3, "ARM720T"),
    (0x41807400, 4, "ARM740T"),
    (0x41029400, 5, "ARM940T"),
    (0x41059461, 5, "ARM946E-S"),
    (0x41069265, 6, "ARM926EJ-S: matches rows 6 and 16, takes 6"),
    (0x41269260, 6, "ARM926EJ-S, variant 2"),
    (0x41807100, 7, "ARM7 part 0x710 with MIDR[23:19] set: misses row 2"),
    (0x41127100, 7, "ARMv4T ARM7: row 7 before row 14"),
    (0x54007000, 7, "other implementer's ARM7"),
    (0x4401A100, 8, "SA-110"),
    (0x4401A11B, 8, "SA-1100"),
    (0x4401A13B, 19, "DEC part 0xa13: outside row 8, architecture 1"),
    (0x6901B119, 9, "SA-1110"),
    (0x6901B129, 19, "Intel architecture 1, part 0xb12"),
    (0x56056901, 10, "implementer 0x56 part 0x690"),
    (0x56056A01, 12, "implementer 0x56 part 0x6a0: row 12, not 10"),
    (0x56158040, 11, "implementer 0x56 variant 1 part 0x804"),
    (0x56258040, 12, "implementer 0x56 variant 2 part 0x804: row 12, not 11"),
    (0x56456131, 12, "implementer 0x56, architecture 5, other part"),
    (0x56066131, 16, "implementer 0x56, architecture 6"),
    (0x66015261, 13, "implementer 0x66 part 0x526 revision 1"),
    (0x66A35263, 13, "implementer 0x66, other variant, bit 16 set, revision 3"),
    (0x66015260, 19, "implementer 0x66 part 0x526, even revision"),
    (0x66025261, 14, "implementer 0x66 part 0x526, bit 16 clear, architecture 2"),
    (0x54029252, 14, "TI925T"),
    (0x41129200, 14, "ARM920T"),
    (0x69054117, 15, "PXA270"),
    (0x69052D06, 15, "PXA255"),
    (0x41059260, 15, "ARM part 0x926 of architecture 5: row 15, not 6"),
    (0x4106A262, 16, "ARM1026EJ-S"),
    (0x4107B362, 17, "ARM1136 r0"),
    (0x4117B363, 17, "ARM1136 r1"),
    (0x4107C000, 19, "architecture 7 part 0xc00: not ARM11"),
    (0x410FB767, 18, "ARM1176: reports the CPUID scheme"),
    (0x410FB022, 18, "ARM11MPCore"),
    (0x410FC090, 18, "Cortex-A9"),
    (0x412FC0F1, 18, "Cortex-A15"),
    (0x411FC153, 18, "Cortex-R5"),
    (0x510F06F0, 18, "other implementer, CPUID scheme"),
    (0x42031230, 19, "architecture 3, named by no row"),
    (0x42041230, 19, "architecture 4, named by no row"),
    (0x00000000, 19, "all zero"),
]


def run(*args):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def branch_target(word, addr):
    """The target of an unconditional ARM B at addr, or None."""
    if (word & 0xFF000000) != 0xEA000000:
        return None
    offset = word & 0x00FFFFFF
    if offset & 0x00800000:
        offset -= 1 << 24
    return (addr + 8 + (offset << 2)) & 0xFFFFFFFF


class Table:
    """The rows of cpu_type_table read out of a linked ELF file."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.elf = Elf32(f.read())
        self.by_addr = {}
        for s in self.elf.symbols:
            if s["info"] & 0xF == 2:  # STT_FUNC
                self.by_addr.setdefault(s["value"], s["name"])
        table = self.elf.symbol("cpu_type_table")
        assert table["size"] % (4 * ROW_WORDS) == 0, "a row is five words"
        self.addr = table["value"]
        words = [self.word(self.addr + 4 * i) for i in range(table["size"] // 4)]
        self.rows = []
        for r in range(len(words) // ROW_WORDS):
            w = words[r * ROW_WORDS:(r + 1) * ROW_WORDS]
            slots = [self.slot(w[2 + k], self.addr + 4 * (r * ROW_WORDS + 2 + k)) for k in range(3)]
            self.rows.append((w[0], w[1], *slots))

    def word(self, addr):
        for sec in self.elf.sections:
            if sec["addr"] <= addr < sec["addr"] + sec["size"] and sec["type"] == 1:
                return struct.unpack_from("<I", self.elf.data, sec["offset"] + addr - sec["addr"])[0]
        raise AssertionError(f"{addr:#x} lies in no section")

    def slot(self, word, addr):
        if word == RETURN:
            return None
        target = branch_target(word, addr)
        assert target is not None, f"slot at {addr:#x} is {word:#010x}: neither a branch nor a return"
        assert target in self.by_addr, f"slot at {addr:#x} branches to {target:#x}, no routine starts there"
        return self.by_addr[target]

    def select(self, midr):
        """The dispatcher's rule: the first row with ((MIDR ^ value) & mask) == 0."""
        for number, row in enumerate(self.rows, 1):
            if ((midr ^ row[0]) & row[1]) == 0:
                return number
        return None


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    """The two cache sources assembled as the image's build does (ARMv4, A32)
    and linked on their own: nothing else is needed to read the table."""
    tmp = tmp_path_factory.mktemp("cputable")
    objects = []
    for src in SOURCES:
        obj = tmp / (os.path.basename(src) + ".o")
        run(CROSS + "gcc", "-c", "-marm", "-march=armv4", "-o", obj, src)
        objects.append(obj)
    elf = tmp / "cache.elf"
    # code_start: the start of the image's code, which the section map
    # keeps executable; here the start of this link.
    run(CROSS + "ld", "-e", "cpu_type_dispatch", "--fix-v4bx", "--defsym=code_start=0",
        "-o", elf, *objects)
    return Table(elf)


def test_table_has_the_rows_in_order(table):
    assert len(table.rows) == len(ROWS)
    for number, (got, want) in enumerate(zip(table.rows, ROWS), 1):
        assert got == want, f"row {number}: {got} != {want}"


def test_last_row_matches_every_processor(table):
    value, mask = table.rows[-1][:2]
    assert (value, mask) == (0, 0)


@pytest.mark.parametrize("midr,row,why", MIDR_CASES,
                         ids=[f"{m:08x}-row{r}" for m, r, _ in MIDR_CASES])
def test_midr_selects_row(table, midr, row, why):
    assert table.select(midr) == row, why


def test_every_row_is_reached_by_some_case():
    reached = {row for _, row, _ in MIDR_CASES}
    assert reached == set(range(1, len(ROWS) + 1))


@pytest.mark.parametrize("midr,row,why", MIDR_CASES,
                         ids=[f"{m:08x}-row{r}" for m, r, _ in MIDR_CASES])
def test_case_is_the_first_match_of_the_wanted_rows(midr, row, why):
    # The cases themselves are checked against the wanted table, so a case
    # that only agrees with a broken assembled table cannot pass.
    first = next(n for n, (v, m, *_) in enumerate(ROWS, 1) if ((midr ^ v) & m) == 0)
    assert first == row, why


# The linked image: the stretch that the UEFI road cleans starts with the
# dispatcher, the table and the switch-off and clean routines; the switch-on
# routines lie before it.
ON_ROUTINES = ["enable_caches_by_cpu_type", "build_section_table", "mmu_enable_common",
               "enable_section_mmu", "enable_section_mmu_v6", "enable_section_mmu_after_invalidate",
               "enable_regions_split_caches", "enable_regions_unified_cache", "enable_caches_v7"]
STRETCH_ROUTINES = ["disable_caches_by_cpu_type", "clean_cache_range", "disable_section_mmu",
                    "disable_caches_v7", "disable_regions_split_caches",
                    "disable_regions_unified_cache", "clean_dcache_by_reading",
                    "clean_dcache_by_test", "clean_dcache_by_index", "clean_whole_dcache",
                    "invalidate_unified_cache", "clean_caches_v6", "clean_caches_v7"]


@pytest.fixture(scope="module")
def linked(kit, tmp_path_factory):
    import harness
    folder = tmp_path_factory.mktemp("linked")
    kernel = folder / "kernel.bin"
    kernel.write_bytes(b"\xfe\xff\xff\xea" * 1024)
    image = harness.build_image(kernel, folder / "orvik.img", kit)
    return Table(image.elf_path)


def address(table, name):
    return table.elf.symbol(name)["value"]


def test_stretch_order_in_image(linked):
    start = address(linked, "stretch_start")
    assert address(linked, "cpu_type_dispatch") == start
    dispatch_end = start + linked.elf.symbol("cpu_type_dispatch")["size"]
    assert linked.addr == dispatch_end, "the table follows the dispatcher"
    table_end = linked.addr + 4 * ROW_WORDS * len(ROWS)
    later = address(linked, "hyp_kernel_entry_vectors")
    for name in STRETCH_ROUTINES:
        assert table_end <= address(linked, name) < later, name
    for name in ON_ROUTINES:
        assert address(linked, name) < start, name


def test_table_in_image_matches(linked):
    assert linked.rows == ROWS


def test_mmu_switch_shares_one_cache_line(linked):
    base = address(linked, "mmu_enable_common")
    size = linked.elf.symbol("mmu_enable_common")["size"]
    words = [(base + 4 * i, linked.word(base + 4 * i)) for i in range(size // 4)]
    write = [a for a, w in words if w & 0xFFFF0FFF == 0xEE010F10]   # mcr p15, 0, rX, c1, c0, 0
    read = [a for a, w in words if w & 0xFFFF0FFF == 0xEE110F10]    # mrc p15, 0, rX, c1, c0, 0
    ret = [a for a, w in words if w & 0xFFFFFFF0 == 0xE04EF020]     # sub pc, lr, rX, lsr #32
    assert len(write) == len(read) == len(ret) == 1
    assert write[0] < read[0] < ret[0]
    assert write[0] // 32 == ret[0] // 32, "write and return in one 32-byte group"
    assert linked.word(ret[0]) & 0xF == linked.word(read[0]) >> 12 & 0xF, \
        "the return address is formed from the value read back"
