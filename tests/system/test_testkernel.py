"""The test kernel on its own: mkkernel.py's instances, and the kernel's
verdicts when QEMU boots it directly, without the boot image.

The base binary comes from the target build (build/target/testkernel/
testkernel.bin, or the path in TESTKERNEL_BIN).
"""

import lzma
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "testkernel"))
import mkkernel  # noqa: E402

BASE = pathlib.Path(os.environ.get("TESTKERNEL_BIN",
                                   ROOT / "build/target/testkernel/testkernel.bin"))
ELF = BASE.with_suffix(".elf")
QEMU = shutil.which("qemu-system-arm")
needs_qemu = pytest.mark.skipif(QEMU is None, reason="qemu-system-arm not installed")

KiB = 1024
MiB = 1024 * KiB


@pytest.fixture(scope="module")
def base():
    assert BASE.exists(), f"{BASE} missing: cmake --build build/target --target testkernel"
    return BASE


def words_of(data):
    return struct.unpack(f"<{len(data) // 4}I", data)


def reference_checksum(data):
    """The checksum written out longhand, word by word, as entry.S sums."""
    total = running = 0
    for word in words_of(data):
        total = (total + word) & 0xffffffff
        running = (running + total) & 0xffffffff
    return total, running


@pytest.mark.parametrize("size", [64 * KiB, 64 * KiB + 4, 1 * MiB + 12, 40 * MiB + 4 * KiB])
def test_instance_has_exact_size_and_is_deterministic(base, size, tmp_path):
    out = tmp_path / "kernel.bin"
    kernel = mkkernel.make_kernel(base, size=size, out=out, expect_r2="tree")
    assert len(kernel) == size
    assert out.read_bytes() == kernel
    assert mkkernel.make_kernel(base, size=size, expect_r2="tree") == kernel
    base_bytes = base.read_bytes()
    at = base_bytes.find(mkkernel.PARAMS_MAGIC)
    assert kernel[:at] == base_bytes[:at]
    assert struct.unpack_from("<I", kernel, at + 4)[0] == size


def test_checksum_words_match_a_longhand_sum(base):
    kernel = mkkernel.make_kernel(base, size=64 * KiB, expect_address=0x8000)
    assert words_of(kernel[-8:]) == reference_checksum(kernel[:-8])


def test_filler_compresses_and_never_repeats_a_record(base):
    kernel = mkkernel.make_kernel(base, size=4 * MiB)
    filler = kernel[len(base.read_bytes()):-8]
    records = [filler[i:i + 256] for i in range(0, len(filler) - 256, 256)]
    assert len(set(records)) == len(records)
    assert len(lzma.compress(kernel, preset=6)) < len(kernel) // 50


@pytest.mark.parametrize("fields, expected", [
    ({}, (0, 0, 0, 0, 0, 0)),
    ({"expect_address": "40010000", "expect_r1": "ffffffff", "expect_r2": "48000000"},
     (0x7, 0x40010000, 0xffffffff, 0x48000000, 0, 0)),
    ({"expect_r2": "tree", "expect_mode": "hyp", "road": "uefi"}, (0x38, 0, 0, 0, 0x1a, 2)),
    ({"expect_r1": 0, "expect_mode": "svc", "road": "bootloader"}, (0x32, 0, 0, 0, 0x13, 1)),
    ({"expect_page_directory": "0e", "expect_hvbar": "40010000:40010100",
      "expect_hyp_prepared": True}, (0x1c0, 0, 0, 0, 0, 0, 0x0e, 0x40010000, 0x400100ff)),
    ({"expect_hvbar": 0x1000}, (0x80, 0, 0, 0, 0, 0, 0, 0x1000, 0x1000)),
    ({"expect_hvbar": (0x2000, 0x2020)}, (0x80, 0, 0, 0, 0, 0, 0, 0x2000, 0x201f)),
])
def test_expectations_land_in_the_parameter_block(base, fields, expected):
    kernel = mkkernel.make_kernel(base, size=64 * KiB, **fields)
    at = kernel.find(mkkernel.PARAMS_MAGIC)
    expected += (0,) * (9 - len(expected))
    assert struct.unpack_from("<9I", kernel, at + 8) == expected


@pytest.mark.parametrize("fields, checks, runtime_va, text", [
    ({"expect_bootargs": "console=ttyAMA0 \u00e9"}, 0x200, 0, "console=ttyAMA0 \u00e9".encode()),
    ({"expect_no_bootargs": True, "expect_runtime_va": "identity"}, 0xc00, 2, b""),
    ({"expect_bootargs": "x" * 1023, "expect_runtime_va": "failed"}, 0xa00, 3, b"x" * 1023),
    ({"expect_runtime_va": "virtual"}, 0x800, 1, b""),
])
def test_uefi_expectations_land_in_the_parameter_block(base, fields, checks, runtime_va, text):
    """After the HVBAR range: the runtime-VA kind, the bootargs length and
    1024 bytes of text, zero past its end."""
    kernel = mkkernel.make_kernel(base, size=64 * KiB, **fields)
    at = kernel.find(mkkernel.PARAMS_MAGIC)
    assert struct.unpack_from("<I", kernel, at + 8)[0] == checks
    assert struct.unpack_from("<2I", kernel, at + 44) == (runtime_va, len(text))
    assert kernel[at + 52:at + 52 + 1024] == text + bytes(1024 - len(text))


@pytest.mark.parametrize("fields", [
    {"size": 64 * KiB + 2}, {"size": 16}, {"size": mkkernel.LARGEST + 4},
    {"size": 64 * KiB, "expect_mode": "usr"}, {"size": 64 * KiB, "road": "tftp"},
    {"size": 64 * KiB, "expect_hvbar": "2000:2000"},
    {"size": 64 * KiB, "expect_bootargs": "x" * 1024}, {"size": 64 * KiB, "expect_bootargs": "a\0b"},
    {"size": 64 * KiB, "expect_bootargs": "a", "expect_no_bootargs": True},
    {"size": 64 * KiB, "expect_runtime_va": "physical"},
])
def test_what_the_kernel_cannot_take_is_refused(base, fields):
    """Sizes entry.S refuses, unknown names, an empty HVBAR range, a bootargs
    text that does not fit or holds a NUL, bootargs both expected and not."""
    with pytest.raises(ValueError):
        mkkernel.make_kernel(base, **fields)


def test_command_line_writes_the_same_instance_silently(base, tmp_path):
    out = tmp_path / "kernel.bin"
    result = subprocess.run(
        [sys.executable, ROOT / "testkernel/mkkernel.py", "--base", base, "--size", "65536",
         "--out", out, "--expect-address", "0x8000", "--expect-r2", "tree",
         "--expect-mode", "svc", "--road", "bootloader"],
        capture_output=True, text=True, check=True)
    assert result.stdout == result.stderr == ""
    assert out.read_bytes() == mkkernel.make_kernel(
        base, size=65536, expect_address=0x8000, expect_r2="tree", expect_mode="svc",
        road="bootloader")


def test_kernel_has_no_absolute_relocation(base):
    relocations = subprocess.run(["arm-none-eabi-readelf", "-rW", ELF], capture_output=True,
                                 text=True, check=True).stdout
    types = {line.split()[2] for line in relocations.splitlines()
             if re.match(r"[0-9a-f]{8} ", line)}
    assert types, "no relocations kept: link with --emit-relocs"
    assert types <= {"R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_REL32"}


# Machines QEMU boots the raw kernel on, and what it passes there: -M virt
# loads it at RAM + 0x10000 with r1 = all ones and its generated tree;
# -M none starts it where the loader put it, with r1 = r2 = 0.
VIRT = ["-M", "virt", "-cpu", "cortex-a15", "-m", "512M"]
VIRT_HYP = ["-M", "virt,virtualization=on", "-cpu", "cortex-a15", "-m", "512M"]
NONE = ["-M", "none", "-cpu", "arm926", "-m", "64M"]
VIRT_OK = {"expect_address": 0x40010000, "expect_r1": 0xffffffff, "expect_r2": "tree",
           "road": "bootloader"}


def flip_filler_byte(kernel):
    at = len(kernel) // 2
    return kernel[:at] + bytes([kernel[at] ^ 0x10]) + kernel[at + 1:]


def swap_filler_words(kernel):
    """Two different words trade places: their sum stays, their order not."""
    a = len(kernel) // 2 & ~3
    b = a + 4
    assert kernel[a:a + 4] != kernel[b:b + 4]
    return kernel[:a] + kernel[b:b + 4] + kernel[a + 4:b] + kernel[a:a + 4] + kernel[b + 4:]


def boot(machine, kernel_file, address=None, extra=()):
    """Boots the kernel: with -kernel, or put at address and started there.
    extra: (address, file) pairs loaded into memory beside it."""
    if address is None:
        load = ["-kernel", str(kernel_file)]
    else:
        load = ["-device", f"loader,file={kernel_file},addr={address:#x},force-raw=on",
                "-device", f"loader,addr={address:#x},cpu-num=0"]
    for at, file in extra:
        load += ["-device", f"loader,file={file},addr={at:#x},force-raw=on"]
    result = subprocess.run(
        [QEMU, *machine, "-display", "none", "-monitor", "none", "-serial", "none",
         "-semihosting", *load],
        capture_output=True, text=True, timeout=60)
    # Semihosting text arrives on QEMU's standard error.
    return result.returncode, (result.stdout + result.stderr).splitlines()


@needs_qemu
@pytest.mark.parametrize("machine, address, size, expectations, damage, status, lines", [
    (VIRT, None, 64 * KiB, {**VIRT_OK, "expect_mode": "svc"}, None, 0,
     ["testkernel: entered at 0x40010000", "testkernel: r1 = 0xffffffff",
      "testkernel: device tree at r2: magic 0xd00dfeed, total size 0x00100000"]),
    (VIRT_HYP, None, 64 * KiB, {**VIRT_OK, "expect_mode": "hyp"}, None, 0,
     ["testkernel: hsctlr = 0x00000000: M 0, C 0"]),
    (NONE, 0x8000, 64 * KiB, {"expect_address": 0x8000, "expect_r1": 0, "expect_r2": 0,
                              "expect_mode": "svc", "road": "bootloader"}, None, 0,
     ["testkernel: midr = 0x41069265", "testkernel: r2 = 0x00000000"]),
    (VIRT, None, 40 * MiB + 4 * KiB, VIRT_OK, None, 0,
     ["testkernel: checksum of 0x02800ff8 bytes"]),
    (VIRT, None, 64 * KiB, {**VIRT_OK, "expect_r1": 0}, None, 1,
     ["testkernel: FAIL: r1, 0xffffffff (expected 0x00000000)"]),
    (NONE, 0x8000, 64 * KiB, {"expect_address": 0x10000}, None, 1,
     ["testkernel: FAIL: run address, 0x00008000 (expected 0x00010000)"]),
    (VIRT, None, 64 * KiB, {"expect_mode": "hyp"}, None, 1,
     ["testkernel: FAIL: mode, 0x00000013 (expected 0x0000001a)"]),
    (NONE, 0x8000, 64 * KiB, {"expect_r2": "tree"}, None, 1,
     ["testkernel: FAIL: device tree magic at r2, 0x"]),
    (NONE, 0x8000, 64 * KiB, {"road": "uefi"}, None, 1,
     ["testkernel: FAIL: r1 on the UEFI road, 0x00000000 (expected 0xffffffff)",
      "testkernel: FAIL: device tree magic at r2, 0x"]),
    (VIRT, None, 64 * KiB, VIRT_OK, flip_filler_byte, 1,
     ["testkernel: FAIL: checksum (sum), 0x", "testkernel: FAIL: checksum (running sums), 0x"]),
    (VIRT, None, 1 * MiB, VIRT_OK, swap_filler_words, 1,
     ["testkernel: FAIL: checksum (running sums), 0x"]),
])
def test_raw_boot_verdict(base, tmp_path, machine, address, size, expectations, damage,
                          status, lines):
    kernel = mkkernel.make_kernel(base, size=size, **expectations)
    if damage:
        kernel = damage(kernel)
    kernel_file = tmp_path / "kernel.bin"
    kernel_file.write_bytes(kernel)
    returncode, output = boot(machine, kernel_file, address)
    report = [line for line in output if line.startswith("testkernel: ")]
    log = "\n".join(output)
    assert report and report[-1] == ("testkernel: PASS" if status == 0 else "testkernel: FAIL"), log
    assert returncode == status, log
    for wanted in lines:
        assert any(line.startswith(wanted) for line in report), f"{wanted!r} missing:\n{log}"
    fails = [line for line in report if line.startswith("testkernel: FAIL: ")]
    assert len(fails) == (0 if status == 0 else len(lines)), log


def page_directory(kernel_address, flags, code=None, changes=()):
    """A page directory as the image writes it for a kernel at
    kernel_address, written out from the rule: its address and bytes.
    code: the address of the code that wrote it; changes: (index, entry)."""
    directory = (kernel_address - 0x4000) & ~0x3fff
    window = directory & ~0x3ffff
    entries = [i << 20 | 0xc02 | (flags if window <= i << 20 < window + 0x10000000 else 0x10)
               for i in range(4096)]
    if code is not None:
        c = code >> 20
        entries[c] = c << 20 | 0xc00 | flags | 0x4
        entries[c + 1] = entries[c] + 0x100000
    for index, entry in changes:
        entries[index] = entry
    return directory, struct.pack("<4096I", *entries)


@needs_qemu
@pytest.mark.parametrize("address, flags, built, status, lines", [
    # The window begins at the directory rounded down to 256 KiB: for a
    # kernel at 0x48000 that is 0x40000, so section 0 lies outside.
    (0x48000, 0x0e, {}, 0, ["testkernel: page directory at 0x00044000, RAM window from "
                            "0x00040000, cache flags 0x0000000e"]),
    (0x8000, 0x1e, {"code": 0x60000000}, 0,
     ["testkernel: page directory: code section 0x60000000 cacheable outside the window",
      "testkernel: page directory: code section 0x60100000 cacheable outside the window"]),
    (0x8000, 0x0e, {"code": 0x0ff00000}, 0,
     ["testkernel: page directory: code section 0x10000000 cacheable outside the window"]),
    (0x8000, 0x0e, {"flags": 0x1e}, 1,
     ["testkernel: FAIL: page directory entry 0x00000000 at 0x00004000, 0x00000c1e "
      "(expected 0x00000c0e)"]),
    # Built for a window from 0: its entry 0 could be a code section beside
    # the window, but entry 0x100 is uncached where the window needs it cached.
    (0x48000, 0x0e, {"window": 0}, 1,
     ["testkernel: FAIL: page directory entry 0x00000100 at 0x00044400, 0x10000c12 "
      "(expected 0x10000c0e)"]),
    (0x8000, 0x0e, {"changes": [(0x123, 0x12300c0e)]}, 1,
     ["testkernel: FAIL: page directory entry 0x00000123 at 0x0000448c, 0x12300c0e "
      "(expected 0x12300c12)"]),
    (0x8000, 0x0e, {"changes": [(0x123, 0x12300c0e), (0x125, 0x12500c0e)]}, 1,
     ["testkernel: FAIL: page directory entry 0x00000125 at 0x00004494, 0x12500c0e "
      "(expected 0x12500c12)"]),
    (0x8000, 0x0e, {"changes": [(0x7ff, 0x7ff00c03)]}, 1,
     ["testkernel: FAIL: page directory entry 0x000007ff at 0x00005ffc, 0x7ff00c03 "
      "(expected 0x7ff00c12)"]),
])
def test_page_directory_verdict(base, tmp_path, address, flags, built, status, lines):
    """The kernel checks a directory that the test lays below it, built
    from the rule with the flags, code place or changes given."""
    built = dict(built)
    window = built.pop("window", None)
    directory, table = page_directory(address, built.pop("flags", flags), **built)
    if window is not None:
        # Built for a window that begins at the wrong place.
        _, table = page_directory(window + 0x8000, flags)
    (tmp_path / "directory.bin").write_bytes(table)
    kernel_file = tmp_path / "kernel.bin"
    mkkernel.make_kernel(base, size=64 * KiB, out=kernel_file, expect_address=address,
                         expect_page_directory=flags)
    returncode, output = boot(NONE, kernel_file, address,
                              extra=[(directory, tmp_path / "directory.bin")])
    log = "\n".join(output)
    assert returncode == status, log
    for wanted in lines:
        assert wanted in output, f"{wanted!r} missing:\n{log}"
    fails = [line for line in output if line.startswith("testkernel: FAIL: ")]
    assert len(fails) == status, log


@needs_qemu
@pytest.mark.parametrize("machine, expectations, status, lines", [
    # Started in HYP mode by QEMU itself: HVBAR 0, the other HYP registers
    # at their reset values, which are the plain state the image sets.
    (VIRT_HYP, {"expect_hvbar": 0, "expect_hyp_prepared": True}, 0,
     ["testkernel: hvbar = 0x00000000"]),
    (VIRT_HYP, {"expect_hvbar": "40010000:40020000"}, 1,
     ["testkernel: FAIL: hvbar, 0x00000000 (expected 0x40010000 to 0x4001ffff)"]),
    (VIRT, {"expect_hyp_prepared": True}, 1,
     ["testkernel: FAIL: mode for the HYP checks, 0x00000013 (expected 0x0000001a)"]),
])
def test_hyp_state_verdict(base, tmp_path, machine, expectations, status, lines):
    kernel_file = tmp_path / "kernel.bin"
    mkkernel.make_kernel(base, size=64 * KiB, out=kernel_file, **expectations)
    returncode, output = boot(machine, kernel_file)
    log = "\n".join(output)
    assert returncode == status, log
    for wanted in lines:
        assert wanted in output, f"{wanted!r} missing:\n{log}"
    fails = [line for line in output if line.startswith("testkernel: FAIL: ")]
    assert len(fails) == status, log


# A UEFI hand-off laid out by the test, so that every UEFI-road check of
# the kernel can be made to fail on its own. The records lie in one page at
# HANDOFF, which the map shows as runtime data with the virtual address the
# image's layout gives it; the system table's ConfigurationTable holds that
# virtual address, as a firmware leaves it after SetVirtualAddressMap.
HANDOFF = 0x50000000
HANDOFF_VIRTUAL = 0x20000000
SYSTEM_TABLE, ENTRIES, CPU_STATE, RESERVATIONS, RECORD = 0x0, 0x100, 0x180, 0x1c0, 0x200
GUIDS = {"map": (0x800f683f, 0xd08b, 0x423a, "a293965c3c6fe2b4"),
         "cpu": (0xef79e4aa, 0x3c3d, 0x4989, "b90207a943e550d2"),
         "reservations": (0x888eb0c6, 0x8ede, 0x4ff5, "a8f09aee5cb977c2")}
AT = {"map": RECORD, "cpu": CPU_STATE, "reservations": RESERVATIONS}


def handoff(kernel_type=2, tables=("map", "cpu", "reservations"), cpsr_after=0x1d3,
            reservation_word=0, extra_size=0, capacity_less=0, virtual=HANDOFF_VIRTUAL):
    """The page at HANDOFF and the number of descriptor bytes in it. The
    map: the kernel's 64 MiB of RAM (of type kernel_type), the rest of RAM
    up to HANDOFF as loader data, and the page itself, a runtime region at
    virtual. extra_size: bytes added to the map size past its descriptors."""
    page = bytearray(4096)
    struct.pack_into("<Q", page, SYSTEM_TABLE, 0x5453595320494249)
    struct.pack_into("<2I", page, SYSTEM_TABLE + 64, len(tables), virtual + ENTRIES)
    for i, name in enumerate(tables):
        data1, data2, data3, data4 = GUIDS[name]
        struct.pack_into("<IHH8sI", page, ENTRIES + 20 * i, data1, data2, data3,
                         bytes.fromhex(data4), HANDOFF + AT[name])
    struct.pack_into("<4I", page, CPU_STATE, 0x1d3, 0x00c50078, cpsr_after, 0x00c50078)
    struct.pack_into("<4I", page, RESERVATIONS, 0, 0, reservation_word, 0)
    descriptors = [(kernel_type, 0x40000000, 0x40000000, 0x4000, 0xf),
                   (2, 0x44000000, 0x44000000, (HANDOFF - 0x44000000) >> 12, 0xf),
                   (6, HANDOFF, virtual, 1, 1 << 63 | 0xf)]
    size = 40 * len(descriptors) + extra_size
    struct.pack_into("<5I", page, RECORD, size, 40, 1, 0, 40 * len(descriptors) + 40 - capacity_less)
    for i, d in enumerate(descriptors):
        struct.pack_into("<I4xQQQQ", page, RECORD + 24 + 40 * i, *d)
    return bytes(page), size


def handoff_tree(path, map_size, reservation=False, system_table_high=0, version="<1>",
                 system_table=HANDOFF + SYSTEM_TABLE):
    """A device tree for -M virt whose "/chosen" points to the hand-off."""
    chosen = {"orvik,uefi-system-table": f"<{system_table_high:#x} {system_table:#x}>",
              "orvik,uefi-mmap-start": f"<0 {HANDOFF + RECORD + 24:#x}>",
              "orvik,uefi-mmap-size": f"<{map_size}>",
              "orvik,uefi-mmap-desc-size": "<40>", "orvik,uefi-mmap-desc-ver": version}
    source = ("/dts-v1/;\n" + ("/memreserve/ 0x4f000000 0x1000;\n" if reservation else "") +
              "/ {\n#address-cells = <1>;\n#size-cells = <1>;\n"
              "memory@40000000 { device_type = \"memory\"; reg = <0x40000000 0x20000000>; };\n"
              "chosen {\n" + "".join(f"{k} = {v};\n" for k, v in chosen.items()) + "};\n};\n")
    subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", str(path)], input=source, text=True,
                   check=True, capture_output=True)
    return path


UEFI_OK = {"expect_address": 0x40010000, "road": "uefi", "expect_mode": "svc",
           "expect_no_bootargs": True, "expect_runtime_va": "virtual"}


@needs_qemu
@pytest.mark.skipif(shutil.which("dtc") is None, reason="dtc not installed")
def expect_report(returncode, output, lines):
    """The kernel's verdict on a run: every line of lines begins a line of
    the output, the FAIL lines among them are all the output's, and the exit
    status is 1 exactly when there is one."""
    log = "\n".join(output)
    fails = [line for line in output if line.startswith("testkernel: FAIL: ")]
    expected_fails = [line for line in lines if line.startswith("testkernel: FAIL: ")]
    assert returncode == (1 if expected_fails else 0), log
    for wanted in lines:
        assert any(line.startswith(wanted) for line in output), f"{wanted!r} missing:\n{log}"
    assert len(fails) == len(expected_fails), log


@pytest.mark.parametrize("page, tree, expect, lines", [
    ({}, {}, {}, ["testkernel: configuration tables: 0x00000003 at 0x20000100, physical 0x50000100",
                  "testkernel: kernel 0x40010000 + 0x00010000: type 0x00000002",
                  "testkernel: memory-map record at 0x50000200: size 0x00000078"]),
    ({}, {"reservation": True}, {},
     ["testkernel: FAIL: device tree memory reservations, 0x00000001 (expected 0x00000000)"]),
    ({}, {"system_table_high": 1}, {},
     ["testkernel: FAIL: /chosen orvik,uefi-system-table high word, 0x00000001"]),
    ({}, {"system_table": 0}, {},
     ["testkernel: FAIL: /chosen orvik,uefi-system-table, 0 (expected an address)"]),
    ({}, {"version": "<0 1>"}, {},
     ["testkernel: FAIL: /chosen orvik,uefi-mmap-desc-ver length, 0x00000008 (expected 0x00000004)",
      "testkernel: FAIL: /chosen orvik,uefi-mmap-desc-ver, record's, 0x00000000 "
      "(expected 0x00000001)"]),
    ({}, {"version": "<0xffffffff>"}, {},
     ["testkernel: FAIL: /chosen orvik,uefi-mmap-desc-ver, all ones",
      "testkernel: FAIL: /chosen orvik,uefi-mmap-desc-ver, record's, 0x00000000 "
      "(expected 0x00000001)"]),
    ({"tables": ("map", "cpu", "reservations", "cpu")}, {}, {},
     ["testkernel: FAIL: processor-state record tables, 0x00000002 (expected 0x00000001)"]),
    ({"tables": ("cpu", "reservations")}, {}, {},
     ["testkernel: FAIL: memory-map record tables, 0x00000000 (expected 0x00000001)"]),
    ({"cpsr_after": 0x1da}, {}, {},
     ["testkernel: FAIL: processor-state record mode, after the exit, 0x0000001a "
      "(expected 0x00000013)"]),
    ({"reservation_word": 5}, {}, {},
     ["testkernel: FAIL: reservation list word at 0x00000008, 0x00000005 (expected 0x00000000)"]),
    ({"extra_size": 8}, {}, {},
     ["testkernel: FAIL: memory-map size past whole descriptors, 0x00000008 (expected 0x00000000)"]),
    ({"capacity_less": 41}, {}, {},
     ["testkernel: FAIL: memory-map size, above the capacity (expected at most the capacity)"]),
    ({"kernel_type": 7}, {}, {},
     ["testkernel: FAIL: kernel page 0x40010000, type 0x00000007 (expected allocated memory)"]),
    ({"kernel_type": 4}, {}, {},
     ["testkernel: FAIL: kernel page 0x40010000, type 0x00000004 (expected allocated memory)"]),
    ({"virtual": HANDOFF_VIRTUAL + 0x10000}, {}, {},
     ["testkernel: FAIL: runtime descriptor 0x00000002 VirtualStart, 0x0000000020010000 "
      "(expected 0x0000000020000000)"]),
    ({}, {}, {"expect_runtime_va": "identity"},
     ["testkernel: FAIL: runtime descriptor 0x00000002 VirtualStart, 0x0000000020000000 "
      "(expected 0x0000000050000000)"]),
    ({}, {}, {"expect_no_bootargs": False, "expect_bootargs": "quiet"},
     ["testkernel: FAIL: /chosen bootargs, none (expected present)"]),
], ids=["valid", "reservation", "table_high_word", "table_zero", "version_length", "placeholder", "twice",
        "missing", "cpu_mode", "reservation_list", "partial_descriptor", "capacity",
        "kernel_free", "kernel_boot_data", "virtual_layout", "identity_expected",
        "bootargs_expected"])
def test_uefi_handoff_verdict(base, tmp_path, page, tree, expect, lines):
    """The kernel on -M virt with a tree and hand-off records of the test's
    making: a valid hand-off passes, and each flaw fails with its own lines."""
    data, map_size = handoff(**page)
    (tmp_path / "handoff.bin").write_bytes(data)
    dtb = handoff_tree(tmp_path / "tree.dtb", map_size, **tree)
    kernel_file = tmp_path / "kernel.bin"
    mkkernel.make_kernel(base, size=64 * KiB, out=kernel_file, **{**UEFI_OK, **expect})
    returncode, output = boot(VIRT + ["-dtb", str(dtb)], kernel_file,
                              extra=[(HANDOFF, tmp_path / "handoff.bin")])
    expect_report(returncode, output, lines)
