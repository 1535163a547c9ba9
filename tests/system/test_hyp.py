"""Boots that start in HYP mode (virt with the virtualization extensions):
the image works in supervisor mode and must still enter the kernel in HYP
mode, through its own HYP vectors, with the HYP MMU and data cache off.

Moved: -kernel loads the image 64 KiB into RAM, under the kernel's range,
so the image moves and the HVCs before the kernel jump must reach the moved
copy's handler (the old one is overwritten by the kernel by then). In place:
the generic loader starts the image 64 MiB into RAM in HYP mode, its reset
mode, with r1 = r2 = 0.
"""

import pytest

from harness import MiB, qemu_command, run_qemu

VIRT_RAM = 0x40000000
KERNEL = VIRT_RAM + 0x8000
HIGH_LOAD = VIRT_RAM + 64 * MiB

# (id, cpu, kernel size, load address, r1, r2)
BOOTS = [
    ("a15-8M-moved", "cortex-a15", 8 * MiB, None, 0xffffffff, "tree"),
    ("a7-8M-moved", "cortex-a7", 8 * MiB, None, 0xffffffff, "tree"),
    ("a15-40M-moved", "cortex-a15", 40 * MiB, None, 0xffffffff, "tree"),
    ("a15-8M-in-place", "cortex-a15", 8 * MiB, HIGH_LOAD, 0, 0),
    ("a7-64K-in-place", "cortex-a7", 64 * 1024, HIGH_LOAD, 0, 0),
]


@pytest.mark.parametrize("cpu, size, load, r1, r2", [b[1:] for b in BOOTS],
                         ids=[b[0] for b in BOOTS])
def test_kernel_is_entered_in_hyp_mode(images, cpu, size, load, r1, r2):
    image = images.get(size, expect_address=KERNEL, expect_r1=r1, expect_r2=r2,
                       expect_mode="hyp", road="bootloader")
    result = run_qemu(qemu_command("virt,virtualization=on", image=image, cpu=cpu,
                                   load_address=load))
    assert result.verdict == "PASS", result.output
    assert result.code == 0, result.output
