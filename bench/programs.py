"""The benchmarks' own small programs, each reporting the generic timer's
virtual count (CNTVCT) over semihosting as "<label>=<16 hex digits>":

- the probe: the head of the realistic kernel; its first instruction reads
  the count, so the count it reports is the instructions run before the
  kernel was entered;
- the decoder alone: a bare-metal program that links the kit's own
  unpacking objects (driver, XZ glue, heap, CRC32, halt, XZ Embedded and
  the string routines, from liborvik.a with the flags they were built
  with) around an image's payload, and reports the count spent in
  unpack_kernel_payload alone;
- the trivial application: a PE/COFF EFI application whose entry point
  reads the count first, optionally padded to an image's size.

Under -icount shift=0,sleep=off the count advances once per 16
instructions, the same in every run.
"""

import struct
from pathlib import Path

from realistic_payload import CROSS, run

INSTRUCTIONS_PER_TICK = 16
BENCH = Path(__file__).resolve().parent
# Where the decoder alone writes the kernel: RAM start + 0x8000, as the
# boot-loader road does on virt; the program itself lies well above.
DECODE_OUTPUT = 0x40008000
DECODE_PROGRAM = 0x48000000

# Reports r4 (low) and r5 (high) as "<label>=<hex>\n", building the digits
# at r6, then exits QEMU. Needs a writable r6.
REPORT = r"""
report:
	mov	r0, #4			@ SYS_WRITE0: the label
	adr	r1, label
	svc	#0x123456
	mov	r7, r6
	mov	r0, r5
	bl	hex
	mov	r0, r4
	bl	hex
	mov	r0, #'\n'
	strb	r0, [r7], #1
	mov	r0, #0
	strb	r0, [r7]
	mov	r0, #4
	mov	r1, r6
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
	strb	r3, [r7], #1
	subs	r2, r2, #4
	bpl	1b
	bx	lr
	.ltorg
label:	.asciz	"{label}="
	.align	2
"""

HEAD = """
	.syntax unified
	.arm
	.arch	armv7-a
"""

# The kernel's head: the count first, the digits written into its own
# bytes (the kernel runs with the MMU off, its memory writable).
PROBE = HEAD + """
	.text
	.global	_start
_start:
	mrrc	p15, 1, r4, r5, c14	@ CNTVCT: r4 low, r5 high
	adr	r6, digits
	b	report
""" + REPORT.replace("{label}", "entry") + """
digits:	.space	20
	.align	2
"""

# The EFI application's entry: the count first, the digits on the
# firmware's stack (its code may be mapped read-only).
APPLICATION = HEAD + """
	.text
	.global	_start
_start:
	mrrc	p15, 1, r4, r5, c14
	sub	r6, sp, #64
	b	report
""" + REPORT.replace("{label}", "entry")

# The decoder alone: clears its zero-initialised data, then counts
# unpack_kernel_payload(output, heap, heap + 64 KiB, 0).
DECODER = HEAD + f"""
	.section .text.start, "ax"
	.global	_start
_start:
	ldr	sp, =stack_top
	ldr	r0, =zero_start
	ldr	r1, =zero_end
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	mrrc	p15, 1, r8, r9, c14
	ldr	r0, ={DECODE_OUTPUT:#x}
	ldr	r1, =heap_first
	add	r2, r1, #0x10000
	mov	r3, #0
	bl	unpack_kernel_payload
	mrrc	p15, 1, r4, r5, c14
	subs	r4, r4, r8
	sbc	r5, r5, r9
	ldr	r6, =digits
	b	report
""" + REPORT.replace("{label}", "decode") + """
	.bss
digits:	.space	20

	.section .payload, "a", %progbits
	.global	payload_start, payload_end
payload_start:
	.incbin	"{payload}"
payload_end:
"""

DECODER_LINK = f"""
ENTRY(_start)
SECTIONS
{{
	. = {DECODE_PROGRAM:#x};
	.text : {{ *(.text.start) *(.text .text.*) *(.glue_7 .glue_7t .v4_bx) }}
	.rodata : {{ *(.rodata .rodata.* .data.rel.ro .data.rel.ro.*) *(.payload) }}
	.data : {{ *(.got .got.plt) *(.data .data.*) }}
	. = ALIGN(8);
	zero_start = .;
	.bss : {{ *(.bss .bss.* COMMON) }}
	. = ALIGN(8);
	zero_end = .;
	. += 0x1000;
	stack_top = .;
	heap_first = .;
	/DISCARD/ : {{ *(.ARM.exidx* .ARM.extab* .comment .note*) }}
}}
"""


def assemble(folder, name, source):
    folder = Path(folder)
    path = folder / f"{name}.S"
    path.write_text(source)
    obj = folder / f"{name}.o"
    run([CROSS + "as", "-o", obj, path])
    return obj


def flat_program(folder, name, source):
    """The source assembled and linked at 0, as a flat binary."""
    obj = assemble(folder, name, source)
    elf, raw = Path(folder) / f"{name}.elf", Path(folder) / f"{name}.raw"
    run([CROSS + "ld", "-Ttext=0", "-o", elf, obj])
    run([CROSS + "objcopy", "-O", "binary", elf, raw])
    return raw.read_bytes()


def probe_code(folder):
    return flat_program(folder, "probe", PROBE)


def decoder_alone(folder, kit, payload, name="decoder"):
    """An ELF for QEMU's -kernel around payload (the XZ stream and its size
    word, as an image carries them), linked with the kit's objects."""
    folder = Path(folder)
    payload_file = folder / f"{name}-payload.bin"
    payload_file.write_bytes(payload)
    obj = assemble(folder, name, DECODER.replace("{payload}", str(payload_file)))
    script = folder / f"{name}.ld"
    script.write_text(DECODER_LINK)
    elf = folder / f"{name}.elf"
    run([CROSS + "ld", "-T", script, "-static", "-nostdlib", "--fix-v4bx",
         "--no-warn-rwx-segments", "--gc-sections", "-o", elf, obj,
         Path(kit) / "liborvik.a", Path(kit) / "libgcc.a"])
    return elf


def trivial_application(folder, size=0, name="trivial"):
    """A PE32 EFI application for 32-bit ARM whose one section holds the
    entry code, padded with zeros so that the file is at least size bytes.
    Laid out as the image is: file offsets equal addresses, no
    relocations."""
    code = flat_program(folder, f"{name}-code", APPLICATION)
    headers = 0x1000
    raw = max(len(code), size - headers)
    raw = (raw + 0x1ff) & ~0x1ff
    virtual = (raw + 0xfff) & ~0xfff
    dos = bytearray(0x40)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3c, 0x40)
    coff = struct.pack("<4sHHIIIHH", b"PE\0\0", 0x01c2, 1, 0, 0, 0, 0x90, 0x0306)
    optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII",
                           0x010b, 2, 20, raw, 0, 0, headers, headers, headers + virtual,
                           0, 0x1000, 0x200, 0, 0, 0, 0, 0, 0, 0,
                           headers + virtual, headers, 0, 10, 0, 0, 0, 0, 0, 0, 6)
    optional += bytes(6 * 8)
    section = struct.pack("<8sIIIIIIHHI", b".text", raw, headers, raw, headers,
                          0, 0, 0, 0, 0x60000020)
    header = bytes(dos) + coff + optional + section
    image = header + bytes(headers - len(header)) + code + bytes(raw - len(code))
    path = Path(folder) / f"{name}.efi"
    path.write_bytes(image)
    return path
