"""Boots that start in HYP mode (virt with the virtualization extensions):
the image works in supervisor mode and must still enter the kernel in HYP
mode, through its own HYP vectors, with the HYP MMU and data cache off.

Moved: -kernel loads the image 64 KiB into RAM, under the kernel's range,
so the image moves and the HVCs before the kernel jump must reach the moved
copy's handler (the old one is overwritten by the kernel by then). In place:
the generic loader starts the image 64 MiB into RAM in HYP mode, its reset
mode, with r1 = r2 = 0.
"""

import re
import struct
import subprocess

import pytest

from harness import MiB, aligned_vectors, build_image, qemu_command, run_qemu, running_base

VIRT_RAM = 0x40000000
KERNEL = VIRT_RAM + 0x8000
HIGH_LOAD = VIRT_RAM + 64 * MiB
QEMU_LOAD = VIRT_RAM + 0x10000  # where -kernel puts the image on virt
MOVED_LOAD = VIRT_RAM + 2 * MiB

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
    boot_in_hyp_mode(images, cpu, size, load, r1, r2)


def boot_in_hyp_mode(images, cpu, size, load, r1, r2):
    expect = dict(expect_address=KERNEL, expect_r1=r1, expect_r2=r2, expect_mode="hyp",
                  road="bootloader")
    # The code's offsets do not depend on the payload: a first image tells
    # where hyp_kernel_entry_vectors lies in the copy that enters the kernel.
    probe = images.get(size, **expect)
    base = running_base(probe, QEMU_LOAD if load is None else load, KERNEL, size)
    vectors = aligned_vectors(base + probe.symbol("hyp_kernel_entry_vectors")[0])
    image = images.get(size, expect_hvbar=f"{vectors:#x}", expect_hyp_prepared=True, **expect)
    result = run_qemu(qemu_command("virt,virtualization=on", image=image, cpu=cpu,
                                   load_address=load))
    assert result.verdict == "PASS", result.output
    assert result.code == 0, result.output


# A boot loader may load the image at any 4-byte boundary: the HYP vectors
# must be found at every distance from a 32-byte boundary, in place (64 MiB
# into RAM) and in the copy the move makes (2 MiB into RAM, inside the 8 MiB
# kernel's range; the move keeps that distance).
@pytest.mark.parametrize("offset", [4, 8, 16, 24])
@pytest.mark.parametrize("base", [HIGH_LOAD, MOVED_LOAD], ids=["in-place", "moved"])
def test_hyp_entry_at_any_word_boundary(images, base, offset):
    size = 8 * MiB
    probe = images.get(size, expect_address=KERNEL, expect_r1=0, expect_r2=0,
                       expect_mode="hyp", road="bootloader")
    moves = running_base(probe, base + offset, KERNEL, size) != base + offset
    assert moves == (base == MOVED_LOAD)
    boot_in_hyp_mode(images, "cortex-a15", size, base + offset, 0, 0)


# A kernel of its own that exercises the HVC services the boot leaves in
# place: entered in HYP mode, it points HVBAR back at the image's
# hyp_call_vectors (HYP_CALL_VECTORS, patched in), drops to supervisor mode
# and calls function 2 (unknown), then function 1 (continue in HYP mode),
# reads the mode and HVBAR there, and drops again to call function 0 with
# its own vector table, whose Hyp Trap entry the next HVC must reach.
HVC_PROBE = r"""
	.syntax unified
	.arm
	.arch	armv7-a
	.arch_extension virt
	.text
_start:
	ldr	r0, hyp_call_vectors
	mcr	p15, 4, r0, c12, c0, 0
	adr	r0, 1f
	bl	to_svc
1:	mov	r0, #2
	mov	r1, #0x55
	hvc	#0
	mov	r9, r0			@ function 2's result
	mov	r0, #1
	adr	r1, 2f
	hvc	#0
	b	.			@ function 1 must not return
2:	mrs	r10, cpsr		@ mode after function 1
	mrc	p15, 4, r11, c12, c0, 0	@ HVBAR after function 2
	adr	r0, 3f
	bl	to_svc
3:	mov	r0, #0
	adr	r1, probe_vectors
	hvc	#0
	mov	r12, r0			@ function 0's result
	hvc	#0			@ must arrive at probe_vectors + 0x14
	b	.

to_svc:	mov	r1, #0x1d3
	msr	spsr_cxsf, r1
	msr	elr_hyp, r0
	eret

	.align	5
probe_vectors:
	.rept	5
	b	.
	.endr
	b	report
	b	.
	b	.

report:	adr	r6, text
	mov	r0, r9
	bl	hex
	mov	r0, r10
	bl	hex
	mov	r0, r11
	bl	hex
	mov	r0, r12
	bl	hex
	mov	r0, #4			@ SYS_WRITE0
	adr	r1, text
	svc	#0x123456
	mov	r0, #0x18		@ SYS_EXIT, application exit
	ldr	r1, =0x20026
	svc	#0x123456
	b	.
hex:	mov	r2, #28
1:	lsr	r3, r0, r2
	and	r3, r3, #15
	cmp	r3, #10
	addlo	r3, r3, #'0'
	addhs	r3, r3, #'a' - 10
	strb	r3, [r6], #1
	subs	r2, r2, #4
	bpl	1b
	mov	r3, #' '
	strb	r3, [r6], #1
	bx	lr
	.ltorg
	.align	2
hyp_call_vectors:
	.word	0			@ patched: run-time address
text:	.space	40
	.asciz	"\n"
	.align	2
"""


def test_hvc_services_left_to_the_kernel(images, tmp_path):
    source = tmp_path / "probe.S"
    source.write_text(HVC_PROBE)
    obj, elf, raw = tmp_path / "probe.o", tmp_path / "probe.elf", tmp_path / "probe.bin"
    for command in (["arm-none-eabi-as", "-o", obj, source],
                    ["arm-none-eabi-ld", "-Ttext=0", "-o", elf, obj],
                    ["arm-none-eabi-objcopy", "-O", "binary", elf, raw]):
        subprocess.run(command, check=True)
    symbols = subprocess.run(["arm-none-eabi-nm", elf], capture_output=True, text=True,
                             check=True).stdout
    slot = int(re.search(r"^([0-9a-f]+) t hyp_call_vectors$", symbols, re.M).group(1), 16)
    # The image's layout does not depend on its payload: link once to learn
    # where hyp_call_vectors will run, then patch the probe and link again.
    first = build_image(raw, tmp_path / "first.img", images.kit)
    vectors = aligned_vectors(HIGH_LOAD + first.symbol("hyp_call_vectors")[0])
    code = bytearray(raw.read_bytes())
    struct.pack_into("<I", code, slot, vectors)
    raw.write_bytes(code)
    image = build_image(raw, tmp_path / "probe.img", images.kit)
    assert image.symbol("hyp_call_vectors")[0] == first.symbol("hyp_call_vectors")[0]

    result = run_qemu(qemu_command("virt,virtualization=on", image=image, cpu="cortex-a15",
                                   load_address=HIGH_LOAD), timeout=10)
    assert result.code == 0, result.output
    words = re.search(r"^([0-9a-f]{8}) ([0-9a-f]{8}) ([0-9a-f]{8}) ([0-9a-f]{8}) $",
                      result.output, re.M)
    assert words, result.output
    unknown, mode, hvbar, set_hvbar = (int(w, 16) for w in words.groups())
    assert unknown == 0x0badca11
    assert mode & 0x1f == 0x1a
    assert hvbar == vectors
    assert set_hvbar == 0
