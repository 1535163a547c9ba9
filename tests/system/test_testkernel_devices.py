"""The test kernel's device checks on their own: the parameter-block fields
of the display-information table and of the PCI bridge, and the verdicts
on -M virt with a hand-off and a configuration space of the test's making,
one flaw each."""

import struct
import subprocess

import pytest

from test_testkernel import (HANDOFF, KiB, SYSTEM_TABLE, UEFI_OK, VIRT, base, boot, handoff,  # noqa: F401
                             expect_report, mkkernel, needs_qemu)

DEVICES_AT = struct.calcsize(mkkernel.PARAMS_FORMAT)
DISPLAY = 0x400  # the display record's offset in the hand-off page
DISPLAY_GUID = (0xe03fc20a, 0x85dc, 0x406e, "b90e4ab502371d95")
ECAM = 0x51000000


@pytest.mark.parametrize("fields, words", [
    ({}, (0,) * 10),
    ({"expect_display": "absent"}, (1,) + (0,) * 9),
    ({"expect_display": "800x600-bgr"}, (2, 800, 600, 32, 3200, 0x08080808, 0x18000810, 0, 0, 0)),
    ({"expect_display": "1024x768-rgb"}, (2, 1024, 768, 32, 4096, 0x08080808, 0x18100800, 0, 0, 0)),
    ({"expect_pci_bridge": "0:1.0", "expect_pci_command": 3}, (0,) * 7 + (1, 0x08, 3)),
    ({"expect_pci_bridge": "1f:1e.7", "expect_pci_command": "0x0107"}, (0,) * 7 + (1, 0x1ff7, 0x107)),
])
def test_device_expectations_land_after_the_bootargs(base, fields, words):
    kernel = mkkernel.make_kernel(base, size=64 * KiB, **fields)
    at = kernel.find(mkkernel.PARAMS_MAGIC)
    assert struct.unpack_from("<10I", kernel, at + DEVICES_AT) == words


@pytest.mark.parametrize("fields", [
    {"expect_display": "800x600"}, {"expect_display": "800x600-blt"}, {"expect_display": "0x600-rgb"},
    {"expect_display": "65536x1-rgb"}, {"expect_pci_bridge": "0:1.0"}, {"expect_pci_command": 3},
    {"expect_pci_bridge": "0:20.0", "expect_pci_command": 3},
    {"expect_pci_bridge": "0:1", "expect_pci_command": 3},
])
def test_device_expectations_the_kernel_cannot_take_are_refused(base, fields):
    with pytest.raises(ValueError):
        mkkernel.make_kernel(base, size=64 * KiB, **fields)


def display_record(width=800, height=600, flags=1, gap=None, kind=0x70, base_address=0x48000000):
    """A filled record of a blue-green-red mode; gap: an offset of a byte that
    should be 0, set to 1."""
    record = bytearray(64)
    record[0x0f] = kind
    struct.pack_into("<3HII", record, 0x12, width, height, 32, base_address, width * 4 * height)
    struct.pack_into("<H8B", record, 0x24, width * 4, 8, 16, 8, 8, 8, 0, 8, 24)
    record[0x32] = 1
    struct.pack_into("<2I", record, 0x36, flags, 0)
    if gap is not None:
        record[gap] = 1
    return bytes(record)


def devices_handoff(displays, record):
    """The test kernel's standard hand-off page with displays more
    configuration-table entries of the display GUID, all pointing at the
    record."""
    page, size = handoff()
    page = bytearray(page)
    count = struct.unpack_from("<I", page, SYSTEM_TABLE + 64)[0]
    first = 0x100 + 20 * count  # after the page's own entries
    data1, data2, data3, data4 = DISPLAY_GUID
    for i in range(displays):
        struct.pack_into("<IHH8sI", page, first + 20 * i, data1, data2, data3, bytes.fromhex(data4),
                         HANDOFF + DISPLAY)
    struct.pack_into("<I", page, SYSTEM_TABLE + 64, count + displays)
    page[DISPLAY:DISPLAY + 64] = record
    return bytes(page), size


def devices_tree(path, map_size, ecam=True):
    chosen = {"orvik,uefi-system-table": f"<0 {HANDOFF + SYSTEM_TABLE:#x}>",
              "orvik,uefi-mmap-start": f"<0 {HANDOFF + 0x200 + 24:#x}>",
              "orvik,uefi-mmap-size": f"<{map_size}>",
              "orvik,uefi-mmap-desc-size": "<40>", "orvik,uefi-mmap-desc-ver": "<1>"}
    pci = (f"pcie@10000000 {{ compatible = \"pci-host-ecam-generic\"; device_type = \"pci\";\n"
           f"reg = <{ECAM:#x} 0x1000000>; }};\n") if ecam else ""
    source = ("/dts-v1/;\n/ {\n#address-cells = <1>;\n#size-cells = <1>;\n"
              "memory@40000000 { device_type = \"memory\"; reg = <0x40000000 0x20000000>; };\n" + pci +
              "chosen {\n" + "".join(f"{k} = {v};\n" for k, v in chosen.items()) + "};\n};\n")
    subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", str(path)], input=source, text=True,
                   check=True, capture_output=True)
    return path


def config_space(class_word=0x0604, command=0x0003):
    """Configuration space of bus 0 with a function at 0:1.0."""
    space = bytearray(0x9000)
    struct.pack_into("<HH", space, 0x8000, 0x1b36, 0x0001)
    struct.pack_into("<H", space, 0x8004, command)
    struct.pack_into("<H", space, 0x800a, class_word)
    return bytes(space)


@needs_qemu
@pytest.mark.parametrize("displays, record, tree, space, expect, lines", [
    (1, {}, {}, {}, {"expect_display": "800x600-bgr"},
     ["testkernel: display-information table at 0x50000400",
      "testkernel: display: kind 0x00000070, 0x00000320 x 0x00000258, 0x00000020 bits, lines of 0x00000c80",
      "testkernel: display-information table 0x50000400 + 0x00000040: type 0x00000006"]),
    (1, {}, {}, {}, {"expect_display": "800x600-rgb"},
     ["testkernel: FAIL: display channel shifts, 0x18000810 (expected 0x18100800)"]),
    (1, {"width": 640, "height": 480}, {}, {}, {"expect_display": "800x600-bgr"},
     ["testkernel: FAIL: display width, 0x00000280 (expected 0x00000320)",
      "testkernel: FAIL: display height, 0x000001e0 (expected 0x00000258)",
      "testkernel: FAIL: display line bytes, 0x00000a00 (expected 0x00000c80)"]),
    (1, {"gap": 0x20}, {}, {}, {"expect_display": "800x600-bgr"},
     ["testkernel: FAIL: display byte 0x00000020, 0x00000001 (expected 0x00000000)"]),
    (1, {"flags": 3}, {}, {}, {"expect_display": "800x600-bgr"},
     ["testkernel: FAIL: display fill flags, 0x00000003 (expected 0x00000001)"]),
    (1, {"kind": 0}, {}, {}, {"expect_display": "800x600-bgr"},
     ["testkernel: FAIL: display kind, 0x00000000 (expected 0x00000070)"]),
    (1, {"base_address": 0}, {}, {}, {"expect_display": "800x600-bgr"},
     ["testkernel: FAIL: display frame buffer, 0 (expected an address)"]),
    (2, {}, {}, {}, {"expect_display": "800x600-bgr"},
     ["testkernel: FAIL: display-information tables, 0x00000002 (expected 0x00000001)"]),
    (0, {}, {}, {}, {"expect_display": "800x600-bgr"},
     ["testkernel: FAIL: display-information tables, 0x00000000 (expected 0x00000001)"]),
    (1, {}, {}, {}, {"expect_display": "absent"},
     ["testkernel: FAIL: display-information tables, 0x00000001 (expected 0x00000000)"]),
    (0, {}, {}, {}, {"expect_pci_bridge": "0:1.0", "expect_pci_command": 3},
     ["testkernel: PCI configuration space at 0x00000000 0x51000000",
      "testkernel: PCI function 0x00000008 at 0x51008000: class 0x00000604, command 0x00000003"]),
    (0, {}, {}, {"command": 7}, {"expect_pci_bridge": "0:1.0", "expect_pci_command": 3},
     ["testkernel: FAIL: PCI bridge command, 0x00000007 (expected 0x00000003)"]),
    (0, {}, {}, {"class_word": 0x0200}, {"expect_pci_bridge": "0:1.0", "expect_pci_command": 3},
     ["testkernel: FAIL: PCI bridge class, 0x00000200 (expected 0x00000604)"]),
    (0, {}, {"ecam": False}, {}, {"expect_pci_bridge": "0:1.0", "expect_pci_command": 3},
     ["testkernel: FAIL: PCI host node, missing (expected a pci-host-ecam-generic node)"]),
], ids=["display_valid", "display_other_format", "display_other_size", "display_gap", "display_flags",
        "display_kind", "display_no_frame_buffer", "display_twice", "display_missing",
        "display_unexpected", "bridge_valid", "bridge_command", "bridge_class", "bridge_no_host_node"])
def test_device_verdicts(base, tmp_path, displays, record, tree, space, expect, lines):
    page, map_size = devices_handoff(displays, display_record(**record))
    (tmp_path / "handoff.bin").write_bytes(page)
    (tmp_path / "ecam.bin").write_bytes(config_space(**space))
    dtb = devices_tree(tmp_path / "tree.dtb", map_size, **tree)
    kernel_file = tmp_path / "kernel.bin"
    mkkernel.make_kernel(base, size=64 * KiB, out=kernel_file, **{**UEFI_OK, **expect})
    returncode, output = boot(VIRT + ["-dtb", str(dtb)], kernel_file,
                              extra=[(HANDOFF, tmp_path / "handoff.bin"), (ECAM, tmp_path / "ecam.bin")])
    expect_report(returncode, output, lines)
