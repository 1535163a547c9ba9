"""The boot-loader road under QEMU: the test kernel, carried by the image,
checks its entry contract (run address, r0 to r2, supervisor mode with IRQ
and FIQ masked, MMU and data cache off, its own bytes) and reports PASS; a
damaged payload ends in the silent halt, inside the image's own code.

Boards: virt with a Cortex-A15 and a Cortex-A7 (ARMv7), vexpress-a9, and
versatilepb (ARM926EJ-S, ARMv5). QEMU's -kernel loads the image 64 KiB into
RAM, so the kernel, 32 KiB into RAM, would overwrite it: the image must move
itself. The generic loader places it 64 MiB into RAM, where nothing moves,
and starts it with r1 = r2 = 0.
"""

import re
import struct
import subprocess

import pytest

from harness import MiB, boot_loader_shim, qemu_command, run_qemu, run_until_halt, running_base

VIRT_RAM = 0x40000000
VIRT_BOARD_ID = 0xffffffff     # QEMU's r1 on virt
QEMU_LOAD = VIRT_RAM + 0x10000  # where -kernel puts the image on virt
HIGH_LOAD = VIRT_RAM + 64 * MiB
KERNEL_OFFSET = 0x8000
# The shim boot loader's layout: itself 1 MiB into RAM (above where QEMU
# keeps its own tree when it loads no kernel), the image 64 KiB above it, the
# tree (or what r2 points to) 128 MiB into RAM.
SHIM_AT = VIRT_RAM + MiB
SHIM_IMAGE_AT = SHIM_AT + 0x10000
SHIM_TREE_AT = VIRT_RAM + 128 * MiB
SHIM_MACHINE = 0x1234
# 0x200 bytes below a 1 MiB boundary: the entry code lies below it, the
# switch-on routines above it.
CODE_ACROSS_SECTIONS_AT = 0x402fee00

# QEMU replaces every memory node of a tree it passes itself, so trees with
# memory nodes of their own come through the shim boot loader.
TREE_MEMORY_ELSEWHERE = """/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	memory@44000000 {
		device_type = "memory";
		reg = <0 0x44000000 0 0x1c000000>;
	};
};
"""
# "orvik,usable-memory" stands in for "reg".
TREE_USABLE_MEMORY = """/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	memory@40000000 {
		device_type = "memory";
		reg = <0x40000000 0x20000000>;
		orvik,usable-memory = <0x46000000 0x2000000>;
	};
};
"""
# QEMU keeps "/chosen": only RAM from 0x48100000 counts, and the RAM start is
# its next 2 MiB boundary.
TREE_USABLE_RANGE = """/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	chosen {
		orvik,usable-memory-range = <0 0x48100000 0 0x8000000>;
	};
};
"""
# QEMU fills in the memory node.
TREE_VEXPRESS = """/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	chosen { };
};
"""
TREES = {"memory-elsewhere": TREE_MEMORY_ELSEWHERE, "usable-memory": TREE_USABLE_MEMORY,
         "usable-range": TREE_USABLE_RANGE, "vexpress": TREE_VEXPRESS}


@pytest.fixture(scope="module")
def trees(tmp_path_factory):
    folder = tmp_path_factory.mktemp("trees")
    made = {}
    for name, source in TREES.items():
        dtb = folder / f"{name}.dtb"
        subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", str(dtb), "-"],
                       input=source.encode(), check=True)
        made[name] = dtb
    # Not a tree: what a boot loader might leave r2 pointing to.
    made["not-a-tree"] = folder / "not-a-tree.bin"
    made["not-a-tree"].write_bytes(bytes(range(256)) * 16)
    return made


def boot_command(machine, cpu, memory, image, how, tree, trees, tmp_path):
    """how: "kernel" (QEMU's -kernel, with -dtb tree when given), an address
    (the generic loader puts the image there and starts it), or "shim" (the
    shim boot loader passes SHIM_MACHINE and the tree, or the not-a-tree
    bytes, at SHIM_TREE_AT, to the image at SHIM_IMAGE_AT), or ("shim",
    address) for the same with the image at that address."""
    if how == "kernel":
        return qemu_command(machine, image=image, cpu=cpu, memory=memory,
                            dtb=trees[tree] if tree else None)
    if isinstance(how, int):
        return qemu_command(machine, image=image, cpu=cpu, memory=memory, load_address=how)
    load = how[1] if isinstance(how, tuple) else SHIM_IMAGE_AT
    shim = boot_loader_shim(tmp_path / "shim.bin", load, SHIM_MACHINE, SHIM_TREE_AT)
    return qemu_command(machine, image=image, cpu=cpu, memory=memory, load_address=load,
                        loads=[(shim, SHIM_AT), (trees[tree], SHIM_TREE_AT)], start=SHIM_AT)


# (id, machine, cpu, memory, kernel size, how, tree, expected kernel address,
# r1, r2); r2 "tree" means r2 must point to a device tree.
BOOTS = [
    ("virt-a15-8M-moved", "virt", "cortex-a15", "512M", 8 * MiB, "kernel", None,
     VIRT_RAM + KERNEL_OFFSET, VIRT_BOARD_ID, "tree"),
    ("virt-a7-8M-moved", "virt", "cortex-a7", "512M", 8 * MiB, "kernel", None,
     VIRT_RAM + KERNEL_OFFSET, VIRT_BOARD_ID, "tree"),
    ("virt-a15-64K-moved", "virt", "cortex-a15", "512M", 64 * 1024, "kernel", None,
     VIRT_RAM + KERNEL_OFFSET, VIRT_BOARD_ID, "tree"),
    ("virt-a15-40M-moved", "virt", "cortex-a15", "512M", 40 * MiB, "kernel", None,
     VIRT_RAM + KERNEL_OFFSET, VIRT_BOARD_ID, "tree"),
    ("virt-a15-8M-in-place", "virt", "cortex-a15", "512M", 8 * MiB, HIGH_LOAD, None,
     VIRT_RAM + KERNEL_OFFSET, 0, 0),
    ("virt-a7-40M-in-place", "virt", "cortex-a7", "512M", 40 * MiB, HIGH_LOAD, None,
     VIRT_RAM + KERNEL_OFFSET, 0, 0),
    # ARMv4 (StrongARM), RAM at 0 and no tree: the entry code and the HYP
    # preparation's mode test run on the oldest architecture.
    ("none-sa1110-8M-in-place", "none", "sa1110", "64M", 8 * MiB, 16 * MiB, None,
     KERNEL_OFFSET, 0, 0),
    # The tree puts the kernel far above the image: no move, caches on at once.
    ("virt-a15-8M-memory-elsewhere", "virt", "cortex-a15", "512M", 8 * MiB, "shim",
     "memory-elsewhere", 0x44000000 + KERNEL_OFFSET, SHIM_MACHINE, "tree"),
    # The same, loaded where a 1 MiB boundary falls between the entry code
    # and the rest of the code: outside the RAM window, every section that
    # holds code that runs with the MMU on must still be executable.
    ("virt-a15-8M-code-across-a-section-boundary", "virt", "cortex-a15", "512M", 8 * MiB,
     ("shim", CODE_ACROSS_SECTIONS_AT), "memory-elsewhere", 0x44000000 + KERNEL_OFFSET,
     SHIM_MACHINE, "tree"),
    ("virt-a15-8M-usable-memory", "virt", "cortex-a15", "512M", 8 * MiB, "shim",
     "usable-memory", 0x46000000 + KERNEL_OFFSET, SHIM_MACHINE, "tree"),
    ("virt-a15-8M-usable-range", "virt", "cortex-a15", "512M", 8 * MiB, "kernel",
     "usable-range", 0x48200000 + KERNEL_OFFSET, VIRT_BOARD_ID, "tree"),
    ("virt-a15-8M-not-a-tree", "virt", "cortex-a15", "512M", 8 * MiB, "shim",
     "not-a-tree", VIRT_RAM + KERNEL_OFFSET, SHIM_MACHINE, SHIM_TREE_AT),
    ("vexpress-a9-8M-own-tree", "vexpress-a9", None, "256M", 8 * MiB, "kernel", "vexpress",
     0x60000000 + KERNEL_OFFSET, 0x8e0, "tree"),
    # No tree: QEMU passes its tag list at 0x100, which the image hands on
    # untouched while it keeps the RAM start from its own address.
    ("versatilepb-64K-no-tree", "versatilepb", None, "128M", 64 * 1024, "kernel", None,
     KERNEL_OFFSET, 0x183, 0x100),
    ("versatilepb-8M-no-tree", "versatilepb", None, "128M", 8 * MiB, "kernel", None,
     KERNEL_OFFSET, 0x183, 0x100),
]


@pytest.mark.parametrize("machine, cpu, memory, size, how, tree, address, r1, r2",
                         [b[1:] for b in BOOTS], ids=[b[0] for b in BOOTS])
def test_kernel_is_entered_by_contract(images, trees, tmp_path, machine, cpu, memory, size,
                                       how, tree, address, r1, r2):
    expect = dict(expect_address=address, expect_r1=r1, expect_r2=r2, expect_mode="svc",
                  road="bootloader")
    if cpu in ("cortex-a15", "cortex-a7"):
        expect["expect_page_directory"] = 0x0e
    image = images.get(size, **expect)
    result = run_qemu(boot_command(machine, cpu, memory, image, how, tree, trees, tmp_path))
    assert result.verdict == "PASS", result.output
    assert result.code == 0, result.output


def shim_in_mode(images, tmp_path, cpsr, extra=()):
    """The 8 MiB kernel, started by the shim boot loader after it set the
    CPSR's control and extension bytes; r2 = SHIM_TREE_AT, where nothing was
    loaded (RAM reads as zeros there, so it is no tree): a value that must
    reach the kernel unchanged, which 0 would pass by chance in a mode that
    banks the registers the entry code holds it in."""
    image = images.get(8 * MiB, expect_address=VIRT_RAM + KERNEL_OFFSET,
                       expect_r1=SHIM_MACHINE, expect_r2=SHIM_TREE_AT, expect_mode="svc",
                       road="bootloader")
    shim = boot_loader_shim(tmp_path / "shim.bin", SHIM_IMAGE_AT, SHIM_MACHINE, SHIM_TREE_AT,
                            cpsr)
    command = qemu_command("virt", image=image, cpu="cortex-a15", load_address=SHIM_IMAGE_AT,
                           loads=[(shim, SHIM_AT)], start=SHIM_AT, extra=extra)
    return image, run_qemu(command, timeout=10)


PSR_A = 0x100


# Privileged modes other than HYP switch to supervisor mode directly, mask
# IRQ and FIQ, and leave the A bit as they found it. FIQ mode banks r8 to
# r12: what the entry code holds across the switch must not live there.
@pytest.mark.parametrize("cpsr", [0x1f, 0x11f, 0x13, 0x112, 0x11, 0x1d1],
                         ids=["system", "system-A-set", "supervisor", "irq-A-set", "fiq",
                              "fiq-masked-A-set"])
def test_privileged_mode_switches_to_supervisor_keeping_the_a_bit(images, tmp_path, cpsr):
    _, result = shim_in_mode(images, tmp_path, cpsr)
    assert result.verdict == "PASS", result.output
    entered = re.search(r"testkernel: cpsr = 0x([0-9a-f]{8})", result.output)
    assert entered, result.output
    assert int(entered.group(1), 16) & PSR_A == cpsr & PSR_A, result.output


def test_fiq_entry_keeps_its_own_mode_as_the_entry_record(images, tmp_path):
    """FIQ mode has r8 to r12 of its own. The boot loader here leaves the
    other bank's r9 holding a HYP-mode CPSR before it enters the image in
    FIQ mode: an entry code that kept the entry state in a banked register
    would take that value as its entry mode record, believe it was started
    in HYP mode and never reach the kernel through the HVC it would try."""
    image = images.get(8 * MiB, expect_address=VIRT_RAM + KERNEL_OFFSET,
                       expect_r1=SHIM_MACHINE, expect_r2=SHIM_TREE_AT, expect_mode="svc",
                       road="bootloader")
    code = [0xe3a000df,   # mov r0, #0xdf: system mode, IRQ and FIQ masked
            0xe121f000,   # msr cpsr_c, r0
            0xe3a090da,   # mov r9, #0xda: a HYP-mode CPSR in the shared bank
            0xe3a000d1,   # mov r0, #0xd1: FIQ mode, IRQ and FIQ masked
            0xe121f000,   # msr cpsr_c, r0
            0xe59f1004,   # ldr r1, [pc, #4]
            0xe59f2004,   # ldr r2, [pc, #4]
            0xe59ff004,   # ldr pc, [pc, #4]
            SHIM_MACHINE, SHIM_TREE_AT, SHIM_IMAGE_AT]
    shim = tmp_path / "fiq-shim.bin"
    shim.write_bytes(struct.pack(f"<{len(code)}I", *code))
    result = run_qemu(qemu_command("virt", image=image, cpu="cortex-a15",
                                   load_address=SHIM_IMAGE_AT, loads=[(shim, SHIM_AT)],
                                   start=SHIM_AT), timeout=10)
    assert result.verdict == "PASS", result.output


def test_user_mode_asks_the_semihosting_monitor_first(images, tmp_path):
    """QEMU's semihosting does not serve operation 0x17 (enter supervisor
    mode): it stops with its register dump, which shows the image's call."""
    image, result = shim_in_mode(images, tmp_path, 0x10,
                                 extra=["-semihosting-config", "enable=on,userspace=on"])
    assert "Unsupported SemiHosting SWI 0x17" in result.output, result.output
    assert "R00=00000017" in result.output and "usr32" in result.output, result.output
    pc = int(re.search(r"R15=([0-9a-f]{8})", result.output).group(1), 16)
    start = SHIM_IMAGE_AT + image.symbol("boot_entry")[0]
    assert start <= pc < SHIM_IMAGE_AT + image.symbol("boot_main_flow")[0], result.output
    assert "testkernel:" not in result.output


# Damaged payloads. XZ stream: 12-byte header, one block (header, data, its
# CRC32 check), index, 12-byte footer whose second word is the index size.

def corrupt_magic(stream):
    return b"\0" + stream[1:]


def corrupt_middle(stream):
    middle = len(stream) // 2
    return stream[:middle] + bytes(b ^ 0xff for b in stream[middle:middle + 8]) + \
        stream[middle + 8:]


def corrupt_check(stream):
    index_size = (struct.unpack_from("<I", stream, len(stream) - 8)[0] + 1) * 4
    check = len(stream) - 12 - index_size - 4
    return stream[:check] + bytes(b ^ 0xff for b in stream[check:check + 4]) + \
        stream[check + 4:]


def truncate(stream):
    return stream[:(len(stream) // 2) & ~3]


DAMAGE = {"magic": corrupt_magic, "middle": corrupt_middle, "crc32": corrupt_check,
          "truncated": truncate}
HALT_SIZE = 8 * MiB


def assert_halted_in(image, base, halt):
    start, length = image.symbol("halt_with_message")
    assert halt.pc is not None, "the program counter never settled:\n" + halt.output
    assert base + start <= halt.pc < base + start + length, \
        f"pc {halt.pc:#x}, halt routine at {base + start:#x}\n" + halt.output
    assert "testkernel:" not in halt.output, halt.output


@pytest.mark.parametrize("load", [None, HIGH_LOAD], ids=["moved", "in-place"])
@pytest.mark.parametrize("damage", DAMAGE, ids=list(DAMAGE))
def test_damaged_payload_ends_in_the_silent_halt(images, damage, load):
    image = images.get(HALT_SIZE, mutation=(damage, DAMAGE[damage]))
    halt = run_until_halt(qemu_command("virt", image=image, cpu="cortex-a15",
                                       load_address=load))
    loaded = QEMU_LOAD if load is None else load
    base = running_base(image, loaded, VIRT_RAM + KERNEL_OFFSET, HALT_SIZE)
    assert (base != loaded) == (load is None)
    assert_halted_in(image, base, halt)


@pytest.mark.parametrize("past_step9", [0, 4], ids=["ends-at-step9", "ends-past-step9"])
def test_kernel_ending_at_the_code_still_to_run_needs_no_move(images, tmp_path, past_step9):
    """The overlap test trusts the size word: with a payload that fails at
    once, the size word alone decides whether the image moved, and the halt
    shows where it ran."""
    image = images.get(64 * 1024, mutation=("magic", corrupt_magic))
    load = VIRT_RAM + MiB
    kernel = VIRT_RAM + KERNEL_OFFSET
    size = load + image.symbol("boot_main_flow")[0] - kernel + past_step9
    patched = tmp_path / "patched.img"
    data = bytearray(image.path.read_bytes())
    struct.pack_into("<I", data, image.symbol("unpacked_size_word")[0], size)
    patched.write_bytes(data)
    halt = run_until_halt(qemu_command("virt", image=patched, cpu="cortex-a15",
                                       load_address=load))
    base = running_base(image, load, kernel, size)
    assert (base == load) == (past_step9 == 0)
    assert_halted_in(image, base, halt)


# The overlap test's first bound: no move once the kernel address reaches
# stack_top + 0x14000 (the heap and a page directory's room above the
# running copy), whatever the size word says. The tree puts RAM at
# 0x40400000, so the kernel goes to 0x40408000, and the load address sets
# where the bound falls. An 8 MiB size word is far larger than the distance
# from the size word to stack_top, and a 4 KiB one far smaller, so that a
# bound taken from any other base than stack_top moves the wrong way.
TREE_RAM_AT = 0x40400000
OVERLAP_TREE = f"""/dts-v1/;
/ {{
	#address-cells = <1>;
	#size-cells = <1>;
	memory@{TREE_RAM_AT:x} {{
		device_type = "memory";
		reg = <{TREE_RAM_AT:#x} {VIRT_RAM + 512 * MiB - TREE_RAM_AT:#x}>;
	}};
}};
"""
OVERLAP_KERNEL = TREE_RAM_AT + KERNEL_OFFSET


# (id, size word, load address: an address or the kernel's distance below
# the bound, moved)
OVERLAP_CASES = [
    ("far-below-8M", 8 * MiB, SHIM_IMAGE_AT, False),
    ("at-bound-8M", 8 * MiB, 0, False),
    ("below-bound-8M", 8 * MiB, 8, True),
    ("below-bound-4K", 0x1000, 8, True),
]


@pytest.mark.parametrize("size_word, below, moved", [c[1:] for c in OVERLAP_CASES],
                         ids=[c[0] for c in OVERLAP_CASES])
def test_kernel_at_or_above_the_heap_and_directory_room_needs_no_move(images, tmp_path,
                                                                       size_word, below, moved):
    image = images.get(64 * 1024, mutation=("magic", corrupt_magic))
    stack_top = image.symbol("stack_top")[0]
    load = below if below >= SHIM_IMAGE_AT else OVERLAP_KERNEL - 0x14000 - stack_top + below
    patched = tmp_path / "patched.img"
    data = bytearray(image.path.read_bytes())
    struct.pack_into("<I", data, image.symbol("unpacked_size_word")[0], size_word)
    patched.write_bytes(data)
    tree = tmp_path / "overlap.dtb"
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", str(tree), "-"],
                   input=OVERLAP_TREE.encode(), check=True)
    shim = boot_loader_shim(tmp_path / "shim.bin", load, SHIM_MACHINE, SHIM_TREE_AT)
    halt = run_until_halt(qemu_command("virt", image=patched, cpu="cortex-a15",
                                       load_address=load, start=SHIM_AT,
                                       loads=[(shim, SHIM_AT), (tree, SHIM_TREE_AT)]))
    base = running_base(image, load, OVERLAP_KERNEL, size_word)
    assert (base != load) == moved
    assert_halted_in(image, base, halt)
