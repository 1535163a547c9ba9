"""The boot-loader road under U-Boot's bootz: U-Boot loads the image from a
virtio disk, checks its boot header and enters its first byte in place with
r0 = 0, r1 = 0 (no machid in the environment) and r2 = its own tree, in
supervisor mode, or in HYP mode with the virtualization extensions, MMU and
caches off.

The test kernel checks its entry contract as on QEMU's loader: its run
address (RAM start 0x40000000 from the tree, + 0x8000), the registers, the
mode, MMU and data cache off, the page directory the image wrote, and in
HYP mode HVBAR on the running copy's kernel entry vectors and the HYP
registers as the image's preparation leaves them. At 0x41000000 the 8 MiB
kernel ends below the code still to run, so the image stays in place; at
0x40200000 it would overwrite that code, so the image moves above it.
"""

import pytest

import uboot
from harness import MiB, aligned_vectors, running_base

KERNEL = 0x40000000 + 0x8000
SIZE = 8 * MiB
LOADS = {"in-place": 0x41000000, "moved": 0x40200000}


@uboot.needs_uboot
@pytest.mark.parametrize("placement", LOADS, ids=list(LOADS))
@pytest.mark.parametrize("mode", ["svc", "hyp"], ids=["supervisor", "hyp"])
def test_bootz_enters_the_kernel_by_contract(images, tmp_path, mode, placement):
    load = LOADS[placement]
    expect = dict(expect_address=KERNEL, expect_r1=0, expect_r2="tree", expect_mode=mode,
                  road="bootloader", expect_page_directory=0x0e)
    # The code's offsets do not depend on the expectations: a first image
    # tells where the copy that enters the kernel runs.
    probe = images.get(SIZE, **expect)
    base = running_base(probe, load, KERNEL, SIZE)
    assert (base != load) == (placement == "moved")
    if mode == "hyp":
        vectors = aligned_vectors(base + probe.symbol("hyp_kernel_entry_vectors")[0])
        expect.update(expect_hvbar=f"{vectors:#x}", expect_hyp_prepared=True)
    image = images.get(SIZE, **expect)
    result = uboot.run(tmp_path, {"orvik.img": image},
                       ["bootdelay=0",
                        f"bootcmd=virtio scan; load virtio 0:1 {load:#x} orvik.img; "
                        f"bootz {load:#x} - ${{fdtcontroladdr}}"],
                       virtualization=(mode == "hyp"), timeout=60)
    assert result.verdict == "PASS", result.output
    assert result.code == 0, result.output
