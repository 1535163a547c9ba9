#!/usr/bin/python3
"""Instructions from the image's first instruction to the kernel's first,
per MiB unpacked, on the boot-loader road. Run by hand:

    /usr/bin/python3 bench/bootloader_bench.py [SIZE_MIB ...]   (default 8 40)

Method: QEMU runs with -icount shift=0,sleep=off, so guest time advances
one nanosecond per instruction and the generic timer's count (CNTVCT,
62.5 MHz) advances once per 16 instructions, the same in every run. The
kernel is a probe whose first instruction reads CNTVCT and reports it over
semihosting, padded with the test kernel's filler to the chosen size. It is
booted twice on virt (Cortex-A15): carried by an image, and uncompressed
with QEMU's -kernel; the difference is the image's cost. The filler is very
compressible, so the unpacking here is mostly long matches: a real kernel
costs more per MiB.
"""

import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "system"))

import harness  # noqa: E402
from mkkernel import filler  # noqa: E402

MiB = 1 << 20
INSTRUCTIONS_PER_TICK = 16

# Reads CNTVCT first, then prints "cntvct=<16 hex digits>" and exits QEMU.
PROBE = r"""
	.syntax unified
	.arm
	.arch	armv7-a
	.text
	.global	_start
_start:
	mrrc	p15, 1, r4, r5, c14	@ CNTVCT: r4 low, r5 high
	adr	r6, text_end
	mov	r0, r5
	bl	hex
	mov	r0, r4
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
	bx	lr
	.ltorg
text:	.ascii	"cntvct="
text_end:
	.space	16
	.asciz	"\n"
	.align	2
"""


def probe_kernel(folder, size):
    source = folder / "probe.S"
    source.write_text(PROBE)
    obj, elf, raw = folder / "probe.o", folder / "probe.elf", folder / "probe.raw"
    subprocess.run(["arm-none-eabi-as", "-o", obj, source], check=True)
    subprocess.run(["arm-none-eabi-ld", "-Ttext=0", "-o", elf, obj], check=True)
    subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", elf, raw], check=True)
    code = raw.read_bytes()
    kernel = folder / f"probe-{size}.bin"
    kernel.write_bytes(code + filler(len(code), size))
    return kernel


def instructions_to_entry(image):
    command = harness.qemu_command("virt", image=image, cpu="cortex-a15",
                                   extra=["-icount", "shift=0,sleep=off"])
    result = harness.run_qemu(command, timeout=120)
    found = re.search(r"cntvct=([0-9a-f]{16})", result.output)
    if result.code != 0 or not found:
        raise RuntimeError("the probe did not report:\n" + result.output)
    return int(found.group(1), 16) * INSTRUCTIONS_PER_TICK


def main(argv):
    sizes = [int(a) for a in argv] or [8, 40]
    kit = harness.build_kit()
    print(f"{'unpacked':>10} {'image boot':>14} {'uncompressed':>14} {'image cost':>14} "
          f"{'per MiB':>12}")
    costs = {}
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        for mib in sizes:
            kernel = probe_kernel(folder, mib * MiB)
            image = harness.build_image(kernel, folder / f"orvik-{mib}.img", kit)
            boxed = instructions_to_entry(image)
            plain = instructions_to_entry(kernel)
            cost = boxed - plain
            print(f"{mib:>7} MiB {boxed:>14,} {plain:>14,} {cost:>14,} {cost // mib:>12,}")
            costs[mib] = cost
    if len(costs) >= 2:
        low, high = min(costs), max(costs)
        slope = (costs[high] - costs[low]) // (high - low)
        print(f"between {low} and {high} MiB: {slope:,} instructions per MiB, "
              f"{costs[low] - slope * low:,} fixed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
