"""Each row of cpu_type_table that an emulated processor reaches, booted on
the boot-loader road with the image moving and not moving: the test kernel's
verdict (with its own page-directory check where the image maps memory), the
marks that the row's on and off operations leave in SCTLR, and the page
directory entry by entry once more, read through QEMU's monitor while a
kernel that only spins holds the machine.

`-M none` gives 64 MiB of RAM at 0, no tree (r2 = 0): the kernel goes to
0x8000 and the page directory to 0x4000.
"""

import os
import re
import struct
import subprocess
import tempfile
import time
from dataclasses import dataclass

import pytest

import harness
from harness import MiB

KERNEL_SIZE = 64 * 1024
SPIN = b"\xfe\xff\xff\xea"  # b . : the kernel that holds the machine for the monitor

# SCTLR bits
M, A, C, W, I, RR, U, TRE = 1 << 0, 1 << 1, 1 << 2, 1 << 3, 1 << 12, 1 << 14, 1 << 22, 1 << 28


@dataclass(frozen=True)
class Cpu:
    name: str           # QEMU's -cpu
    row: int            # the row of cpu_type_table it must take
    on_set: int         # SCTLR bits the on operation sets, still set at the kernel
    cleared: int        # SCTLR bits clear at the kernel (the off operation's, and the on's)
    cache_flags: int    # section cache flags; None: the image writes no page directory
    extra: tuple = ()   # QEMU options
    note: str = ""
    reset_sctlr: int = None  # SCTLR set before the image starts (see PRELOADER_AT)


SECTION_MMU = dict(on_set=I | RR, cleared=M | C | W, cache_flags=0x1E)
CPUS = [
    Cpu("arm946", 5, on_set=I, cleared=M | C | W, cache_flags=None,
        note="protection unit; QEMU keeps its enable bit clear"),
    Cpu("arm926", 6, **SECTION_MMU),
    Cpu("sa1100", 8, **SECTION_MMU),
    Cpu("sa1110", 9, **SECTION_MMU),
    Cpu("ti925t", 14, **SECTION_MMU),
    Cpu("pxa270", 15, **SECTION_MMU),
    Cpu("arm1026", 16, **SECTION_MMU),
    Cpu("arm1136", 17, on_set=I | RR | U, cleared=M | C | W | A, cache_flags=0x1E),
    Cpu("arm1176", 18, on_set=I | RR | U, cleared=M | C | A | TRE, cache_flags=0x0E),
    # QEMU resets this core's SCTLR to 0, while the processor itself comes out
    # of reset with 0x00050078 (bit 5 and its neighbours read as one): with
    # bit 5 clear, row 18 would issue an ISB instruction, which ARMv6 lacks.
    # A three-instruction loader gives the image the real reset value.
    Cpu("arm11mpcore", 18, on_set=I | RR | U, cleared=M | C | A | TRE, cache_flags=0x0E,
        reset_sctlr=0x00050078),
    Cpu("cortex-a9", 18, on_set=I | RR | U, cleared=M | C | A | TRE, cache_flags=0x0E),
    Cpu("cortex-a15", 18, on_set=I | RR | U, cleared=M | C | A | TRE, cache_flags=0x0E),
    Cpu("cortex-r5", 18, on_set=I | RR | U, cleared=M | C | A | TRE, cache_flags=None,
        note="no MMU: caches only"),
]

CPU = {cpu.name: cpu for cpu in CPUS}

# Where -M none starts the image: at 0 the kernel address lies just above
# the running code, so the caches are switched on only after the move; at
# 64 KiB they are switched on first and the image moves; at 16 MiB nothing
# moves.
LOADS = {"moves-caches-deferred": 0x0, "moves": 0x10000, "stays": 0x1000000}
KERNEL_ADDRESS = 0x8000


def row_of(midr):
    """The table's matching rule, on the wanted rows of test_cpu_table."""
    from test_cpu_table import ROWS
    return next(n for n, (v, m, *_) in enumerate(ROWS, 1) if ((midr ^ v) & m) == 0)


def moves(image, load, kernel_address, size):
    """Whether the overlap test of the entry code asks for a move."""
    offset = load - image.symbol("image_start")[0]
    stack_top = image.symbol("stack_top")[0] + offset
    main_flow = image.symbol("boot_main_flow")[0] + offset
    return not (kernel_address >= stack_top + 0x14000 or kernel_address + size <= main_flow)


def expected_directory(kernel_address, cache_flags, code_sections):
    directory = (kernel_address - 0x4000) & ~0x3FFF
    window = directory & ~0x3FFFF
    entries = []
    for i in range(4096):
        base = i << 20
        inside = window <= base < window + 0x10000000
        entries.append(base | 0xC02 | (cache_flags if inside else 0x10))
    for i in code_sections:
        entries[i] = (i << 20) | 0xC00 | cache_flags | 0x4
    return directory, entries


def monitor_read(command, kernel_address, address, words, timeout=30):
    """Runs QEMU until its program counter reaches kernel_address (where
    the code spins), then
    reads words 32-bit words of physical memory at address with xp."""
    command = [c for c in command]
    at = command.index("-monitor")
    del command[at:at + 2]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "monitor")
        command += ["-monitor", f"unix:{path},server=on,wait=off"]
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=harness.QEMU_ENV)
        try:
            sock = harness._connect(path, process, timeout)
            assert sock is not None, "QEMU's monitor did not come up"
            with sock:
                harness._monitor(sock, "")
                end = time.monotonic() + timeout
                pc = None
                while time.monotonic() < end:
                    pc = harness._program_counter(harness._monitor(sock, "info registers"))
                    if pc == kernel_address:
                        break
                    time.sleep(0.1)
                assert pc == kernel_address, f"the kernel was never entered (pc {pc})"
                sock.sendall(f"xp /{words}xw {address:#x}\n".encode())
                values, text = read_words(sock, words, end)
        finally:
            process.kill()
            process.wait()
    assert len(values) == words, text[-400:]
    return values


PRELOADER_AT = 0x3F00000


def preloader(folder, sctlr, jump):
    """ldr r0, =sctlr; mcr p15, 0, r0, c1, c0, 0; ldr pc, =jump"""
    path = os.path.join(folder, "preloader.bin")
    with open(path, "wb") as f:
        f.write(struct.pack("<5I", 0xE59F0004, 0xEE010F10, 0xE59FF000, sctlr, jump))
    return path


def boot_command(image, cpu, load, folder):
    command = harness.qemu_command("none", image=image, cpu=cpu.name, memory="64M",
                                   load_address=load, extra=cpu.extra)
    if cpu.reset_sctlr is not None:
        at = command.index(f"loader,addr={load:#x},cpu-num=0")
        command[at] = f"loader,addr={PRELOADER_AT:#x},cpu-num=0"
        command += ["-device", f"loader,file={preloader(folder, cpu.reset_sctlr, load)},"
                    f"addr={PRELOADER_AT:#x},force-raw=on"]
        return command
    if load == 0:
        # QEMU's loader takes no start address of 0; the processor starts
        # there out of reset anyway.
        at = command.index("loader,addr=0x0,cpu-num=0")
        del command[at - 1:at + 1]
    return command


def read_words(sock, words, end):
    """The values of xp's output lines ("<address>: 0x... 0x..."), read
    until all words are in or the time is up."""
    text = b""
    values = []
    while len(values) < words and time.monotonic() < end:
        chunk = sock.recv(65536)
        if not chunk:
            break
        text += chunk
        values = [int(v, 16) for line in re.findall(rb"^[0-9a-f]{16}:((?: 0x[0-9a-f]{8})+)",
                                                   text, re.M)
                  for v in line.split()]
    return values, text.decode(errors="replace")


@pytest.fixture(scope="module")
def spin_kernel(tmp_path_factory):
    path = tmp_path_factory.mktemp("spin") / "spin.bin"
    path.write_bytes(SPIN + bytes(KERNEL_SIZE - len(SPIN)))
    return path


def cases():
    for cpu in CPUS:
        for load_name in LOADS:
            yield pytest.param(cpu, load_name, id=f"{cpu.name}-row{cpu.row}-{load_name}")


@pytest.mark.parametrize("cpu,load_name", list(cases()))
def test_row_boots_kernel(images, tmp_path, cpu, load_name):
    load = LOADS[load_name]
    directory = {} if cpu.cache_flags is None else {"expect_page_directory": cpu.cache_flags}
    image = images.get(KERNEL_SIZE, expect_address=KERNEL_ADDRESS, expect_r2=0,
                       expect_mode="svc", road="bootloader", **directory)
    assert moves(image, load, KERNEL_ADDRESS, KERNEL_SIZE) == (load_name != "stays")
    result = harness.run_qemu(boot_command(image, cpu, load, tmp_path))
    assert result.verdict == "PASS", result.output
    midr = int(re.search(r"testkernel: midr = 0x([0-9a-f]{8})", result.output).group(1), 16)
    assert row_of(midr) == cpu.row, f"MIDR {midr:#x}"
    sctlr = int(re.search(r"testkernel: sctlr = 0x([0-9a-f]{8})", result.output).group(1), 16)
    assert sctlr & cpu.on_set == cpu.on_set, f"on operation's bits missing: SCTLR {sctlr:#x}"
    assert sctlr & cpu.cleared == 0, f"bits left set: SCTLR {sctlr:#x}"


@pytest.mark.parametrize("cpu,load_name", list(cases()))
def test_row_page_directory(kit, tmp_path, spin_kernel, cpu, load_name):
    load = LOADS[load_name]
    image = harness.build_image(spin_kernel, tmp_path / "spin.img", kit)
    command = boot_command(image, cpu, load, tmp_path)
    directory = (KERNEL_ADDRESS - 0x4000) & ~0x3FFF
    got = monitor_read(command, KERNEL_ADDRESS, directory, 4096)
    if cpu.cache_flags is None:
        # No page directory is written: no entry holds the section that a
        # flat map of either kind would put there.
        mapped = [i for i in range(4096)
                  if got[i] in {(i << 20) | v for v in (0xC12, 0xC1E, 0xC0E)}]
        assert not mapped, f"section entries written at {mapped[:8]}"
        return
    # Code that switched the caches on ran inside the cacheable window here,
    # so its two sections look like the window's.
    _, want = expected_directory(KERNEL_ADDRESS, cpu.cache_flags, ())
    bad = [(i, got[i], want[i]) for i in range(4096) if got[i] != want[i]]
    assert not bad, "entries differ (index, got, want): " + ", ".join(
        f"{i}: {g:#010x} != {w:#010x}" for i, g, w in bad[:8])


# Boards whose boot loader (QEMU's -kernel) puts the image at RAM + 64 KiB,
# so it moves; RAM start comes from the image's own address.
BOARDS = [
    ("versatilepb", "arm926", "128M", 0x00008000, CPU["arm926"]),
    ("collie", None, "512M", 0xC0008000, CPU["sa1110"]),
    ("cheetah", None, "32M", 0x10008000, CPU["ti925t"]),
    ("mainstone", None, "64M", 0xA0008000, CPU["pxa270"]),
    ("kzm", None, "128M", 0x80008000, CPU["arm1136"]),
    ("raspi0", None, "512M", 0x00008000, CPU["arm1176"]),
    ("realview-eb-mpcore", None, "128M", 0x00008000, CPU["arm11mpcore"]),
    ("vexpress-a9", "cortex-a9", "256M", 0x60008000, CPU["cortex-a9"]),
    ("vexpress-a15", "cortex-a15", "256M", 0x80008000, CPU["cortex-a15"]),
]


@pytest.mark.parametrize("machine,cpu_name,memory,kernel_address,cpu", BOARDS,
                         ids=[b[0] for b in BOARDS])
def test_board_boots_and_maps(images, kit, tmp_path, spin_kernel, machine, cpu_name, memory,
                              kernel_address, cpu):
    image = images.get(KERNEL_SIZE, expect_address=kernel_address, expect_mode="svc",
                       road="bootloader", expect_page_directory=cpu.cache_flags)
    command = harness.qemu_command(machine, image=image, cpu=cpu_name, memory=memory)
    result = harness.run_qemu(command)
    assert result.verdict == "PASS", result.output
    sctlr = int(re.search(r"testkernel: sctlr = 0x([0-9a-f]{8})", result.output).group(1), 16)
    assert sctlr & cpu.on_set == cpu.on_set and sctlr & cpu.cleared == 0, f"SCTLR {sctlr:#x}"
    spin = harness.build_image(spin_kernel, tmp_path / "spin.img", kit)
    directory, want = expected_directory(kernel_address, cpu.cache_flags, ())
    got = monitor_read(harness.qemu_command(machine, image=spin, cpu=cpu_name, memory=memory),
                       kernel_address, directory, 4096)
    bad = [i for i in range(4096) if got[i] != want[i]]
    assert not bad, ", ".join(f"{i}: {got[i]:#010x} != {want[i]:#010x}" for i in bad[:8])


# The switch-on routine on its own, called by a small driver with a chosen
# kernel address, so that the window can sit anywhere and the code outside
# it: the driver runs at 1 MiB (sections 1 and 2), RAM is 512 MiB at 0.
DRIVER = r"""
	.arm
	.global	_start
	.global	code_start		@ where the image's code would begin
_start:
code_start:
	ldr	sp, =0x200000
	ldr	r4, =KERNEL_ADDRESS
	bl	enable_caches_by_cpu_type
	.global	spin
spin:	b	spin
"""
DRIVER_AT = 0x100000


def driver_image(tmp_path, kernel_address):
    src = tmp_path / "driver.S"
    src.write_text(DRIVER)
    objects = []
    for path, defs in ((src, [f"-DKERNEL_ADDRESS={kernel_address:#x}"]),
                       (harness.TOP / "boot" / "cache_on.S", []),
                       (harness.TOP / "boot" / "cache.S", [])):
        obj = tmp_path / (path.name + ".o")
        subprocess.run(["arm-none-eabi-gcc", "-c", "-marm", "-march=armv4", *defs, "-o", obj, path],
                       check=True)
        objects.append(obj)
    elf, raw = tmp_path / "driver.elf", tmp_path / "driver.bin"
    subprocess.run(["arm-none-eabi-ld", "-Ttext", hex(DRIVER_AT), "--fix-v4bx", "-o", elf,
                    *objects], check=True)
    subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", elf, raw], check=True)
    return raw, harness.Elf32(elf.read_bytes()).symbol("spin")["value"]


WINDOW_CASES = [
    # kernel address, first cacheable section of the window
    (0x10008000, 0x100),   # directory 16 KiB past the 256 MiB boundary B
    (0x10048000, 0x101),   # directory at B + 272 KiB: S = B + 256 KiB, section B left out
    (0x00008000, 0x000),   # directory at 16 KiB: the code lies inside the window
]


@pytest.mark.parametrize("cpu", [CPU["arm926"], CPU["cortex-a15"]], ids=lambda c: c.name)
@pytest.mark.parametrize("kernel_address,first", WINDOW_CASES,
                         ids=[f"{k:08x}" for k, _ in WINDOW_CASES])
def test_section_table_window(tmp_path, cpu, kernel_address, first):
    raw, spin = driver_image(tmp_path, kernel_address)
    command = harness.qemu_command("none", image=raw, cpu=cpu.name, memory="512M",
                                   load_address=DRIVER_AT)
    directory, want = expected_directory(kernel_address, cpu.cache_flags, (1, 2))
    got = monitor_read(command, spin, directory, 4096)
    bad = [i for i in range(4096) if got[i] != want[i]]
    assert not bad, ", ".join(f"{i}: {got[i]:#010x} != {want[i]:#010x}" for i in bad[:8])
    cached = {i for i in range(4096) if got[i] & 0x8}
    assert cached == set(range(first, first + 256)) | {1, 2}


def test_directory_rule_edge_cases():
    # The rule the page-directory checks compare against, on the edge cases
    # of the window: 16 KiB past a 256 MiB boundary B, and B + 272 KiB.
    B = 0x20000000
    for directory, first in ((B + 0x4000, B), (B + 0x44000, B + MiB)):
        kernel = directory + 0x4000
        _, entries = expected_directory(kernel, 0x1E, ())
        cached = [i << 20 for i in range(4096) if entries[i] & 0x1C == 0x1C]
        assert cached[0] == first and len(cached) == 256 and cached[-1] == first + 255 * MiB
