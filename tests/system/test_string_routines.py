"""The image's memcpy, memmove, memset and memcmp on one processor of each
class of the processor table, under QEMU, with alignment faults on.

The checker (tests/system/string_check/, built into build/target/
string_check/) links the routines from the kit's archive, the object the
image links, built with the image's flags for the code every processor
runs (ARMv4). It compares each routine with byte-wise references at every
place of its areas within a doubleword, at lengths around each step of
their loops, memmove overlapping both ways, memset with several values and
memcmp's sign for a first difference at every position of interest, guard
bytes around each destination included, and prints each failed case. It
sets SCTLR.A first, so that any unaligned word access of a routine ends the
run with a data abort report.

The self-check proves that the bit does that under QEMU on each processor:
one unaligned access of each kind the routines make (word and block, load
and store) must end in the alignment fault's report. Without the bit, as
tried by hand, QEMU 7.2 faults on the block loads and stores alone: an
unaligned word load or store goes through on all four processors, the
Cortex-A15 with its MMU off included, and the load reads the unaligned word
whole instead of rotating it as the older processors would. Without the
bit a misplaced word access could pass unseen.

Machines: QEMU's board-less machine puts RAM at 0, where the checker is
loaded; the processor starts there, at the checker's reset vector, and its
vector table is the processor's. The Cortex-A15 runs on virt, RAM at
0x40000000 with QEMU's tree at its base, so the checker is loaded 16 MiB
above and points VBAR at its table.
"""

import re

import pytest

from elf32 import Elf32
from harness import BUILD, qemu_command, run_qemu

CHECKER = BUILD / "string_check" / "string_check.bin"
CHECKER_ELF = CHECKER.with_suffix(".elf")
PREFIX = "string check: "

# (cpu, machine, memory, load address): one processor of each class.
CORES = [
    ("sa1110", "none", "64M", 0),
    ("arm926", "none", "64M", 0),
    ("arm1136", "none", "64M", 0),
    ("cortex-a15", "virt", "512M", 0x41000000),
]

# The self-check's accesses: check_mode's value, the words it announces,
# the instruction's symbol.
ACCESSES = [
    (1, "word load from", "unaligned_word_load"),
    (2, "word store to", "unaligned_word_store"),
    (3, "block load from", "unaligned_block_load"),
    (4, "block store to", "unaligned_block_store"),
]

SWEEPS = ["memcpy", "memmove (areas apart)", "memmove (areas overlapping)", "memset", "memcmp"]
SCTLR_A = 1 << 1


@pytest.fixture(scope="module")
def checker(kit):
    """The checker's flat binary and its ELF, built with the kit."""
    assert CHECKER.exists(), f"{CHECKER} missing after the target build"
    return CHECKER.read_bytes(), Elf32(CHECKER_ELF.read_bytes())


def run_checker(path, machine, cpu, memory, load):
    # At 0 the processor starts by itself at the reset vector; QEMU's
    # generic loader cannot set a start address of 0.
    start = None if load == 0 else load
    command = qemu_command(machine, cpu=cpu, memory=memory, loads=[(path, load)], start=start)
    result = run_qemu(command)
    lines = [line[len(PREFIX):] for line in result.output.splitlines()
             if line.startswith(PREFIX)]
    return result, lines


def check_loaded(lines, load, output):
    """The first line: where the checker runs, and SCTLR.A set."""
    found = re.fullmatch(r"loaded at 0x([0-9a-f]{8}), MIDR 0x[0-9a-f]{8}, SCTLR 0x([0-9a-f]{8})",
                         lines[0] if lines else "")
    assert found, output
    assert int(found.group(1), 16) == load, output
    assert int(found.group(2), 16) & SCTLR_A, output


@pytest.mark.parametrize("cpu, machine, memory, load", CORES, ids=[c[0] for c in CORES])
def test_string_routines_match_byte_references(checker, tmp_path, cpu, machine, memory, load):
    binary, _ = checker
    path = tmp_path / "string_check.bin"
    path.write_bytes(binary)
    result, lines = run_checker(path, machine, cpu, memory, load)
    assert result.code is not None, "the checker hung:\n" + result.output
    check_loaded(lines, load, result.output)
    # Every line after the first is a sweep's count or the verdict; any
    # other is a failed case or an exception's report.
    counts = [re.fullmatch(r"(.+): (\d+) cases, (\d+) failed", line) for line in lines[1:]]
    problems = [line for line, count in zip(lines[1:], counts) if not count and line != "PASS"]
    assert not problems, "\n".join(problems)
    assert [(c.group(1), c.group(3)) for c in counts if c] == [(s, "0") for s in SWEEPS], \
        result.output
    assert all(int(c.group(2)) > 0 for c in counts if c), result.output
    assert lines[-1] == "PASS", result.output
    assert result.code == 0, result.output


@pytest.mark.parametrize("mode, kind, symbol", ACCESSES, ids=[a[2] for a in ACCESSES])
@pytest.mark.parametrize("cpu, machine, memory, load", CORES, ids=[c[0] for c in CORES])
def test_unaligned_access_ends_in_alignment_fault(checker, tmp_path, cpu, machine, memory,
                                                  load, mode, kind, symbol):
    binary, elf = checker
    at = elf.symbol("check_mode")["value"]
    path = tmp_path / "self_check.bin"
    path.write_bytes(binary[:at] + mode.to_bytes(4, "little") + binary[at + 4:])
    result, lines = run_checker(path, machine, cpu, memory, load)
    assert result.code == 1, result.output
    check_loaded(lines, load, result.output)
    announced = re.fullmatch(r"unaligned " + kind + r" 0x([0-9a-f]{8}) by the instruction at "
                             r"0x([0-9a-f]{8})", lines[1] if len(lines) > 1 else "")
    assert announced, result.output
    address, instruction = (int(g, 16) for g in announced.groups())
    assert address & 3 == 1, result.output
    assert instruction == load + elf.symbol(symbol)["value"], result.output
    # The abort at that instruction, for that address, with the status of
    # an alignment fault (0b00001 or 0b00011 on every one of these cores),
    # then the verdict.
    abort = re.fullmatch(r"data abort at 0x([0-9a-f]{8}), fault address 0x([0-9a-f]{8}), "
                         r"fault status 0x([0-9a-f]{8})", lines[2] if len(lines) > 2 else "")
    assert abort, result.output
    assert (int(abort.group(1), 16), int(abort.group(2), 16)) == (instruction, address), \
        result.output
    assert int(abort.group(3), 16) & 0x40f in (0x1, 0x3), result.output
    assert lines[3:] == ["FAIL"], result.output
