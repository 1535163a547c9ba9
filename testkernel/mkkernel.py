#!/usr/bin/python3
"""Writes one instance of the test kernel.

An instance is the base binary (testkernel.bin) with its parameter block
filled in, a deterministic compressible filler up to the chosen size, and
two checksum words at the very end: the sum of all words before them and
the sum of the running sums (both modulo 2^32), as entry.S computes them.

    mkkernel.py --base testkernel.bin --size BYTES --out FILE [expectations]

Every expectation is optional; one not given is not checked. The parameter
block's layout is in params.h: change both together.
"""

import argparse
import array
import itertools
import struct
import sys

PARAMS_MAGIC = b"TKPB"
# magic, size, checks, address, r1, r2, mode, road, page-directory flags,
# lowest and highest HVBAR, runtime-VA kind, bootargs length, bootargs text
PARAMS_FORMAT = "<4s12I1024s"
# after them: the display-information table (kind, width, height, bits per
# pixel, line bytes, channel widths, channel positions) and the PCI bridge
# (kind, location, Command register)
DEVICES_FORMAT = "<10I"
# after those: the initial RAM disk's size and checksum, and a root property name
INITRD_FORMAT = "<2I64s"
# after those: the event-log format, final-events size, seed count,
# seed-end length and bytes, host-file name length and text
TABLES_FORMAT = "<4I64sI60s"

CHECK_ADDRESS = 1 << 0
CHECK_R1 = 1 << 1
CHECK_R2 = 1 << 2
CHECK_R2_TREE = 1 << 3
CHECK_MODE = 1 << 4
CHECK_ROAD = 1 << 5
CHECK_PAGE_DIRECTORY = 1 << 6
CHECK_HVBAR = 1 << 7
CHECK_HYP_PREPARED = 1 << 8
CHECK_BOOTARGS = 1 << 9
CHECK_NO_BOOTARGS = 1 << 10
CHECK_RUNTIME_VA = 1 << 11
CHECK_INITRD = 1 << 21
CHECK_NO_INITRD = 1 << 22
CHECK_ROOT_PROPERTY = 1 << 23
ROOT_PROPERTY_CAPACITY = 63
CHECK_EVENT_LOG = 1 << 16
CHECK_NO_EVENT_LOG = 1 << 17
CHECK_ENTROPY_SEED = 1 << 18
CHECK_NO_ENTROPY_SEED = 1 << 19
CHECK_DUMP_EVENT_LOG = 1 << 20

MODES = {"svc": 0x13, "hyp": 0x1a}
ROADS = {"bootloader": 1, "uefi": 2}
RUNTIME_VA = {"virtual": 1, "identity": 2, "failed": 3}
BOOTARGS_CAPACITY = 1023  # the image's command line has at most 1023 bytes
SEED_TAIL_CAPACITY = 64
DUMP_NAME_CAPACITY = 60

DISPLAY_ABSENT = 1
DISPLAY_PRESENT = 2
PCI_BRIDGE_CHECKED = 1
# Channel widths and positions of red, green, blue and reserved, one byte
# each from the low, by the format word of a mode.
CHANNELS = {"rgb": (0x08080808, 0x18100800), "bgr": (0x08080808, 0x18000810)}

FILLER_RECORD = 256
LARGEST = 0x10000000  # entry.S refuses larger instances


def filler(start, end):
    """The filler bytes of instance offsets [start, end).

    Records of 256 bytes, each its own offset in hex and a fixed text, so
    that the filler compresses well and no two records are alike.
    """
    text = (b" testkernel filler," * 14)[:FILLER_RECORD - 10] + b"\n"
    first = start // FILLER_RECORD
    last = (end + FILLER_RECORD - 1) // FILLER_RECORD
    data = b"".join(b"%08x" % (k * FILLER_RECORD) + b" " + text for k in range(first, last))
    skip = start - first * FILLER_RECORD
    return data[skip:skip + end - start]


def checksum(data):
    """The two checksum words over data (a multiple of 4 bytes)."""
    words = array.array("I")
    assert words.itemsize == 4
    words.frombytes(data)
    if sys.byteorder == "big":
        words.byteswap()
    total = sum(words) & 0xffffffff
    running = sum(itertools.accumulate(words)) & 0xffffffff
    return total, running


def initrd_checksum(data):
    """FNV-1a over the bytes, as the kernel computes it (initrd.h)."""
    value = 0x811c9dc5
    for byte in data:
        value = ((value ^ byte) * 0x01000193) & 0xffffffff
    return value


def _number(value):
    return int(value, 16) if isinstance(value, str) else int(value)


def _hvbar_range(value):
    """Lowest and highest HVBAR allowed, from an address (an integer or hex
    text), a (low, end) pair or the text "LOW:END", END excluded."""
    if isinstance(value, str) and ":" in value:
        value = tuple(value.split(":"))
    if isinstance(value, tuple):
        low, end = (_number(v) for v in value)
        if end <= low:
            raise ValueError(f"HVBAR range {low:#x}:{end:#x} is empty")
        return low, end - 1
    return _number(value), _number(value)


def _bootargs(text):
    """The UTF-8 bytes of an expected "bootargs" text, which must fit the
    parameter block and hold no NUL."""
    data = text.encode("utf-8")
    if len(data) > BOOTARGS_CAPACITY or b"\0" in data:
        raise ValueError(f"bootargs of {len(data)} bytes: at most {BOOTARGS_CAPACITY}, no NUL")
    return data


def _display(value):
    """The display fields from "absent" or "WIDTHxHEIGHT-rgb" / "-bgr" (32 bits
    per pixel, lines of WIDTH pixels)."""
    if value == "absent":
        return (DISPLAY_ABSENT, 0, 0, 0, 0, 0, 0)
    try:
        size, word = value.split("-")
        width, height = (int(n) for n in size.split("x"))
        channels, shifts = CHANNELS[word]
    except (ValueError, KeyError):
        raise ValueError(f"display {value!r}: not absent or WIDTHxHEIGHT-rgb or -bgr") from None
    if not (0 < width < 0x10000 and 0 < height < 0x10000):
        raise ValueError(f"display {value!r}: sizes of 16 bits")
    return (DISPLAY_PRESENT, width, height, 32, width * 4, channels, shifts)


def _pci_location(value):
    """bus << 8 | device << 3 | function from "BUS:DEVICE.FUNCTION"."""
    try:
        bus, rest = value.split(":")
        device, function = rest.split(".")
        bus, device, function = int(bus, 16), int(device, 16), int(function)
    except ValueError:
        raise ValueError(f"PCI location {value!r}: not BUS:DEVICE.FUNCTION") from None
    if bus > 255 or device > 31 or function > 7:
        raise ValueError(f"PCI location {value!r}: out of range")
    return bus << 8 | device << 3 | function


def make_kernel(base, size, out=None, expect_address=None, expect_r1=None, expect_r2=None,
                expect_mode=None, road=None, expect_page_directory=None, expect_hvbar=None,
                expect_hyp_prepared=False, expect_bootargs=None, expect_no_bootargs=False,
                expect_runtime_va=None, expect_display=None, expect_pci_bridge=None,
                expect_pci_command=None, expect_initrd=None, expect_no_initrd=False,
                expect_root_property=None, expect_event_log=None, expect_final_events_size=0,
                expect_no_event_log=False, dump_event_log=None, expect_seed_count=None,
                expect_seed_tail=b"", expect_no_seed=False):
    """Builds one instance of exactly size bytes and returns its bytes.

    base is the path of testkernel.bin; out, when given, the file written.
    expect_address, expect_r1: integers or hex strings. expect_r2: the same,
    or "tree" (r2 must point to a flattened device tree). expect_mode: "svc"
    or "hyp". road: "bootloader" or "uefi". expect_page_directory: the cache
    flags of the processor's row (0x1e before ARMv7, 0x0e for the CPUID
    scheme); the page directory below the kernel is then checked entry by
    entry. expect_hvbar: see _hvbar_range. expect_hyp_prepared: HCR, HSTR,
    HCPTR and HDCR as the image's HYP preparation leaves them, VPIDR = MIDR
    and VMPIDR = MPIDR. With road "uefi": expect_bootargs, a text that
    "/chosen" "bootargs" must hold (at most 1023 UTF-8 bytes), or
    expect_no_bootargs, that it has none; expect_runtime_va: "virtual",
    "identity" or "failed", what VirtualStart of the runtime descriptors
    holds; expect_display: "absent" (no display-information table) or
    "WIDTHxHEIGHT-rgb" / "-bgr" (the table of a 32-bit mode of that size,
    lines of WIDTH pixels); expect_pci_bridge "BUS:DEVICE.FUNCTION" (hex bus
    and device) with expect_pci_command, the value of that bridge's Command
    register; expect_initrd, the bytes of the initial RAM disk the kernel must
    find published (size and checksum), or expect_no_initrd, that no such
    table exists; expect_root_property, a property name the tree's root
    must carry.     expect_event_log: 1 or 2, one event-log table of that format
    whose log is made of whole events and whose final-events size is
    expect_final_events_size; expect_no_event_log: no such table;
    dump_event_log: a host file name (relative to QEMU's working folder)
    that the log's bytes are written to. expect_seed_count: one
    entropy-seed table of that count, ending in the bytes expect_seed_tail
    (at most 64), its first 32 bytes not all zero when 32 come before that
    end; expect_no_seed: no such table. Raises ValueError for a size the kernel
    cannot take or an
    unknown or contradictory expectation.
    """
    with open(base, "rb") as f:
        image = bytearray(f.read())
    at = image.find(PARAMS_MAGIC)
    if at < 0 or at % 4 or image.find(PARAMS_MAGIC, at + 1) >= 0:
        raise ValueError(f"{base}: no single parameter block")
    if len(image) % 4:
        raise ValueError(f"{base}: length not a multiple of 4")
    if size % 4 or size < len(image) + 8 or size > LARGEST:
        raise ValueError(f"size {size}: must be a multiple of 4 from {len(image) + 8}"
                         f" to {LARGEST} bytes")

    checks = 0
    address = r1 = r2 = mode = road_value = flags = hvbar_low = hvbar_high = runtime_va = 0
    bootargs = b""
    if expect_address is not None:
        checks |= CHECK_ADDRESS
        address = _number(expect_address)
    if expect_r1 is not None:
        checks |= CHECK_R1
        r1 = _number(expect_r1)
    if expect_r2 == "tree":
        checks |= CHECK_R2_TREE
    elif expect_r2 is not None:
        checks |= CHECK_R2
        r2 = _number(expect_r2)
    if expect_mode is not None:
        if expect_mode not in MODES:
            raise ValueError(f"mode {expect_mode!r}: not one of {', '.join(MODES)}")
        checks |= CHECK_MODE
        mode = MODES[expect_mode]
    if road is not None:
        if road not in ROADS:
            raise ValueError(f"road {road!r}: not one of {', '.join(ROADS)}")
        checks |= CHECK_ROAD
        road_value = ROADS[road]
    if expect_page_directory is not None:
        checks |= CHECK_PAGE_DIRECTORY
        flags = _number(expect_page_directory)
    if expect_hvbar is not None:
        checks |= CHECK_HVBAR
        hvbar_low, hvbar_high = _hvbar_range(expect_hvbar)
    if expect_hyp_prepared:
        checks |= CHECK_HYP_PREPARED
    if expect_bootargs is not None and expect_no_bootargs:
        raise ValueError("bootargs both expected and not expected")
    if expect_bootargs is not None:
        checks |= CHECK_BOOTARGS
        bootargs = _bootargs(expect_bootargs)
    if expect_no_bootargs:
        checks |= CHECK_NO_BOOTARGS
    if expect_runtime_va is not None:
        if expect_runtime_va not in RUNTIME_VA:
            raise ValueError(f"runtime VA {expect_runtime_va!r}: not one of {', '.join(RUNTIME_VA)}")
        checks |= CHECK_RUNTIME_VA
        runtime_va = RUNTIME_VA[expect_runtime_va]

    display = (0,) * 7 if expect_display is None else _display(expect_display)
    if (expect_pci_bridge is None) != (expect_pci_command is None):
        raise ValueError("a PCI bridge needs both its location and its Command value")
    bridge = (0, 0, 0)
    if expect_pci_bridge is not None:
        bridge = (PCI_BRIDGE_CHECKED, _pci_location(expect_pci_bridge), _number(expect_pci_command))
    initrd_size = initrd_sum = 0
    if expect_initrd is not None and expect_no_initrd:
        raise ValueError("an initial RAM disk both expected and not expected")
    if expect_initrd is not None:
        checks |= CHECK_INITRD
        initrd_size, initrd_sum = len(expect_initrd), initrd_checksum(expect_initrd)
    if expect_no_initrd:
        checks |= CHECK_NO_INITRD
    root_property = b""
    if expect_root_property is not None:
        root_property = expect_root_property.encode()
        if not root_property or len(root_property) > ROOT_PROPERTY_CAPACITY or b"\0" in root_property:
            raise ValueError(f"root property name {expect_root_property!r}: 1 to 63 bytes, no NUL")
        checks |= CHECK_ROOT_PROPERTY

    log_format = final_events = seed_count = 0
    seed_tail = bytes(expect_seed_tail)
    dump_name = b""
    if expect_event_log is not None and expect_no_event_log:
        raise ValueError("event log both expected and not expected")
    if expect_event_log is not None:
        if expect_event_log not in (1, 2):
            raise ValueError(f"event-log format {expect_event_log!r}: not 1 or 2")
        checks |= CHECK_EVENT_LOG
        log_format, final_events = expect_event_log, _number(expect_final_events_size)
    if expect_no_event_log:
        checks |= CHECK_NO_EVENT_LOG
    if dump_event_log is not None:
        if expect_event_log is None:
            raise ValueError("dump_event_log needs expect_event_log")
        dump_name = dump_event_log.encode()
        if not 0 < len(dump_name) < DUMP_NAME_CAPACITY or b"\0" in dump_name:
            raise ValueError(f"host file name of {len(dump_name)} bytes: 1 to"
                             f" {DUMP_NAME_CAPACITY - 1}, no NUL")
        checks |= CHECK_DUMP_EVENT_LOG
    if expect_seed_count is not None and expect_no_seed:
        raise ValueError("entropy seed both expected and not expected")
    if expect_seed_count is not None:
        if len(seed_tail) > SEED_TAIL_CAPACITY or len(seed_tail) > _number(expect_seed_count):
            raise ValueError(f"seed end of {len(seed_tail)} bytes: at most {SEED_TAIL_CAPACITY}"
                             " and at most the count")
        checks |= CHECK_ENTROPY_SEED
        seed_count = _number(expect_seed_count)
    elif seed_tail:
        raise ValueError("expect_seed_tail needs expect_seed_count")
    if expect_no_seed:
        checks |= CHECK_NO_ENTROPY_SEED

    struct.pack_into(PARAMS_FORMAT, image, at, PARAMS_MAGIC, size, checks, address, r1, r2,
                     mode, road_value, flags, hvbar_low, hvbar_high, runtime_va, len(bootargs),
                     bootargs)
    struct.pack_into(DEVICES_FORMAT, image, at + struct.calcsize(PARAMS_FORMAT), *display, *bridge)
    struct.pack_into(INITRD_FORMAT, image,
                     at + struct.calcsize(PARAMS_FORMAT) + struct.calcsize(DEVICES_FORMAT), initrd_size,
                     initrd_sum, root_property)
    struct.pack_into(TABLES_FORMAT, image,
                     at + struct.calcsize(PARAMS_FORMAT) + struct.calcsize(DEVICES_FORMAT)
                     + struct.calcsize(INITRD_FORMAT), log_format, final_events, seed_count,
                     len(seed_tail), seed_tail, len(dump_name), dump_name)
    body = bytes(image) + filler(len(image), size - 8)
    kernel = body + struct.pack("<2I", *checksum(body))
    if out is not None:
        with open(out, "wb") as f:
            f.write(kernel)
    return kernel


def main(argv=None):
    parser = argparse.ArgumentParser(description="Write one instance of the test kernel.")
    parser.add_argument("--base", required=True, help="testkernel.bin")
    parser.add_argument("--size", required=True, type=int, help="instance size in bytes")
    parser.add_argument("--out", required=True, help="file to write")
    parser.add_argument("--expect-address", metavar="HEX", help="run address of the kernel")
    parser.add_argument("--expect-r1", metavar="HEX")
    parser.add_argument("--expect-r2", metavar="HEX|tree")
    parser.add_argument("--expect-mode", choices=sorted(MODES))
    parser.add_argument("--road", choices=sorted(ROADS))
    parser.add_argument("--expect-page-directory", metavar="FLAGS",
                        help="cache flags of the processor's row: 1e before ARMv7, 0e after")
    parser.add_argument("--expect-hvbar", metavar="HEX|LOW:END",
                        help="HVBAR, or its range with END excluded")
    parser.add_argument("--expect-hyp-prepared", action="store_true",
                        help="HYP registers as the image's HYP preparation leaves them")
    bootargs = parser.add_mutually_exclusive_group()
    bootargs.add_argument("--expect-bootargs", metavar="TEXT",
                          help="with --road uefi: the text /chosen bootargs holds")
    bootargs.add_argument("--expect-no-bootargs", action="store_true",
                          help="with --road uefi: /chosen has no bootargs")
    parser.add_argument("--expect-runtime-va", choices=sorted(RUNTIME_VA),
                        help="with --road uefi: VirtualStart of the runtime descriptors: the "
                        "image's layout from 512 MiB, PhysicalStart, or all ones")
    parser.add_argument("--expect-display", metavar="absent|WxH-rgb|WxH-bgr",
                        help="with --road uefi: the display-information table")
    parser.add_argument("--expect-pci-bridge", metavar="BUS:DEVICE.FUNCTION",
                        help="with --road uefi: a PCI bridge whose Command register is checked")
    parser.add_argument("--expect-pci-command", metavar="HEX",
                        help="the value of that Command register")
    initrd = parser.add_mutually_exclusive_group()
    initrd.add_argument("--expect-initrd", metavar="FILE",
                        help="with --road uefi: the initial RAM disk published holds FILE's bytes")
    initrd.add_argument("--expect-no-initrd", action="store_true",
                        help="with --road uefi: no initial RAM disk is published")
    parser.add_argument("--expect-root-property", metavar="NAME",
                        help="with --road uefi: the tree's root carries the property NAME")
    log = parser.add_mutually_exclusive_group()
    log.add_argument("--expect-event-log", type=int, choices=(1, 2), metavar="FORMAT",
                     help="with --road uefi: one event-log table of that format")
    log.add_argument("--expect-no-event-log", action="store_true",
                     help="with --road uefi: no event-log table")
    parser.add_argument("--expect-final-events-size", metavar="BYTES", type=int, default=0,
                        help="with --expect-event-log: the final-events size it records")
    parser.add_argument("--dump-event-log", metavar="FILE",
                        help="with --expect-event-log: write the log's bytes to this host file")
    seed = parser.add_mutually_exclusive_group()
    seed.add_argument("--expect-seed-count", metavar="BYTES", type=int,
                      help="with --road uefi: one entropy-seed table of that count")
    seed.add_argument("--expect-no-seed", action="store_true",
                      help="with --road uefi: no entropy-seed table")
    parser.add_argument("--expect-seed-tail", metavar="HEX", default="",
                        help="with --expect-seed-count: the seed's last bytes")
    args = parser.parse_args(argv)
    try:
        make_kernel(args.base, args.size, args.out, expect_address=args.expect_address,
                    expect_r1=args.expect_r1, expect_r2=args.expect_r2,
                    expect_mode=args.expect_mode, road=args.road,
                    expect_page_directory=args.expect_page_directory,
                    expect_hvbar=args.expect_hvbar,
                    expect_hyp_prepared=args.expect_hyp_prepared,
                    expect_bootargs=args.expect_bootargs,
                    expect_no_bootargs=args.expect_no_bootargs,
                    expect_runtime_va=args.expect_runtime_va,
                    expect_display=args.expect_display,
                    expect_pci_bridge=args.expect_pci_bridge,
                    expect_pci_command=args.expect_pci_command,
                    expect_initrd=(open(args.expect_initrd, "rb").read()
                                   if args.expect_initrd else None),
                    expect_no_initrd=args.expect_no_initrd,
                    expect_root_property=args.expect_root_property,
                    expect_event_log=args.expect_event_log,
                    expect_final_events_size=args.expect_final_events_size,
                    expect_no_event_log=args.expect_no_event_log,
                    dump_event_log=args.dump_event_log,
                    expect_seed_count=args.expect_seed_count,
                    expect_seed_tail=bytes.fromhex(args.expect_seed_tail),
                    expect_no_seed=args.expect_no_seed)
    except (ValueError, OSError) as error:
        parser.error(str(error))


if __name__ == "__main__":
    main()
