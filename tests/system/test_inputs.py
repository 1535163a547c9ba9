"""Firmware inputs on the UEFI road under QEMU: the initial RAM disk through
AAVMF's LoadFile2 (QEMU's -initrd) with its TPM measurement, "initrd=" files
from the image's own FAT volume on AAVMF and on U-Boot, "noinitrd", missing
files, a directory named as a file, and a "dtb=" tree while Secure Boot is
disabled (as both firmwares report it by default).

Each boot is judged by the test kernel: with an expected RAM disk it finds
the initrd_location table and checks the RAM disk's size and checksum (and
that both lie in allocated memory); with none expected it checks that no
such table exists; with a "dtb=" tree it checks a root property that only
the file's tree carries, besides the "/chosen" properties it always checks.
"""

import hashlib
import subprocess
from pathlib import Path

import pytest

import disk
import harness
import tpm
import test_uefi_road as road
import uboot

MiB = harness.MiB
# The property that only the "dtb=" tree carries.
FILE_PROPERTY = "orvik-test,from-file"
BOARD_DTS = """/dts-v1/;
/memreserve/ 0x48000000 0x1000;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	model = "orvik test board";
	%s;
	chosen { };
};
""" % FILE_PROPERTY
# The MBR signature of the test disks, and the text AAVMF gives the FAT
# partition's device path (virtio-mmio transport at 0x0a003e00).
DISK_SIGNATURE = 0x78563412
AAVMF_VOLUME = ("VenHw(837DCA9E-E874-4D82-B29A-23FE0E23D1E2,003E000A00000000)"
                "/HD(1,MBR,0x%08X,0x800,0x10000)" % DISK_SIGNATURE)
LOADED_FILES = "EFI stub: Loaded initrd from command line option"
LOADED_MEDIA = "EFI stub: Loaded initrd from ORVIK_EFI_INITRD_MEDIA_GUID device path"


def ram_disk(size, seed):
    """size deterministic bytes that differ for each seed."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(b"%d %d" % (seed, counter)).digest()
        counter += 1
    return bytes(out[:size])


def image_for(images, bootargs=None, initrd=None, root_property=None):
    """An image whose kernel checks the UEFI hand-off: "bootargs" (not
    checked when None), the RAM disk's bytes (none expected when None) and
    a root property of the source tree."""
    expect = dict(road.UEFI, expect_mode="svc")
    if bootargs is not None:
        expect["expect_bootargs"] = bootargs
    if initrd is None:
        expect["expect_no_initrd"] = True
    else:
        expect["expect_initrd"] = initrd
    if root_property is not None:
        expect["expect_root_property"] = root_property
    return images.get(8 * MiB, **expect)


def board_dtb(folder):
    """The "dtb=" tree, made with dtc."""
    source = folder / "board.dts"
    source.write_text(BOARD_DTS)
    out = folder / "board.dtb"
    subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", str(out), str(source)], check=True,
                   capture_output=True)
    return out


def aavmf_from_disk(image, folder, options, files, after=()):
    """Boots AAVMF from a FAT disk whose startup.nsh runs the image (not at
    the removable-media path, so that the boot manager falls through to the
    shell) with options, then the shell commands after, should the image
    return; the shell's countdown runs out by itself."""
    files = dict(files)
    files["EFI/orvik/orvik.efi"] = Path(image).read_bytes()
    script = ["fs0:\\EFI\\orvik\\orvik.efi " + options] + list(after)
    files["startup.nsh"] = "".join(line + "\r\n" for line in script).encode()
    path = disk.fat_disk(folder / "disk.img", files, signature=DISK_SIGNATURE)
    firmware = ["-drive", f"if=pflash,format=raw,readonly=on,file={road.AAVMF_CODE}",
                "-drive", f"if=pflash,format=raw,file={road.AAVMF_VARS},snapshot=on",
                "-net", "none"] + disk.virtio_drive(path)
    command = uboot.with_serial(harness.qemu_command("virt", cpu="cortex-a15", extra=firmware))
    return harness.run_qemu(command, timeout=90)


def uboot_bootefi(image, folder, bootargs, files):
    """Boots U-Boot's bootefi of the image, loaded from a FAT disk that also
    holds files, with bootargs as the load options; when the image returns,
    U-Boot powers the machine off."""
    files = dict(files)
    files["orvik.efi"] = Path(image).read_bytes()
    lines = [f"bootargs={bootargs}",
             "bootcmd=virtio scan; load virtio 0:1 0x41000000 orvik.efi; "
             "bootefi 0x41000000 ${fdtcontroladdr}; poweroff"]
    return uboot.run(folder, files, lines, timeout=60)


def stub_lines(result):
    return [line[line.index("EFI stub: "):] for line in road.stub_lines(result.output)]


needs_aavmf = road.needs_aavmf
needs_uboot = pytest.mark.skipif(not uboot.UBOOT.exists(), reason="U-Boot for qemu_arm not installed")


@needs_aavmf
def test_aavmf_initrd_through_load_file2(images, tmp_path):
    """QEMU's -initrd: AAVMF serves the file through LoadFile2 on the vendor
    media path and appends " initrd=initrd" to the options; the stub takes
    the LoadFile2 route, and the kernel finds the RAM disk."""
    data = ram_disk(3 * MiB + 5, 1)
    initrd = tmp_path / "initrd.img"
    initrd.write_bytes(data)
    image = image_for(images, bootargs="console=ttyAMA0 initrd=initrd", initrd=data)
    result = harness.run_qemu(road.aavmf_command(image, "console=ttyAMA0",
                                                 ["-initrd", str(initrd)]))
    assert result.verdict == "PASS", result.output
    lines = stub_lines(result)
    assert LOADED_MEDIA in lines, result.output
    assert LOADED_FILES not in lines
    assert not any("ERROR" in line for line in lines), lines


def extend(pcr, data):
    return hashlib.sha256(pcr + hashlib.sha256(data).digest()).digest()


@needs_aavmf
def test_aavmf_initrd_is_measured_into_pcr_9_after_the_options(images, tmp_path):
    """With swtpm, PCR 9 equals the extends of the load options (the
    -append text, " initrd=initrd" and a NUL, in UTF-16) and then of the RAM
    disk's bytes, and swtpm saw exactly two PCR_Extend commands of PCR 9."""
    tpm.skip_without("swtpm", "tpm2_pcrread")
    data = ram_disk(1 * MiB + 3, 2)
    initrd = tmp_path / "initrd.img"
    initrd.write_bytes(data)
    with tpm.swtpm(tmp_path / "tpm", log=True) as device:
        image = image_for(images, bootargs="console=ttyAMA0 initrd=initrd", initrd=data)
        command = road.aavmf_command(image, "console=ttyAMA0", device.qemu_args + ["-initrd", str(initrd)])
        result = harness.run_qemu(command, timeout=120)
        assert result.verdict == "PASS", result.output
        lines = stub_lines(result)
        assert lines.index(LOADED_MEDIA) + 1 == lines.index(
            "EFI stub: Measured initrd data into PCR 9"), lines
        pcr_9 = device.read_pcrs([9])[9]
    options = ("console=ttyAMA0 initrd=initrd" + "\0").encode("utf-16-le")
    assert pcr_9 == extend(extend(bytes(32), options), data)
    assert device.extends_of(9) == 2


@needs_aavmf
def test_aavmf_noinitrd_wins_over_both_routes(images, tmp_path):
    """With -initrd the options name "initrd=initrd", a file of QEMU's
    loader volume, and LoadFile2 serves the RAM disk: "noinitrd" uses
    neither."""
    initrd = tmp_path / "initrd.img"
    initrd.write_bytes(ram_disk(4096, 3))
    image = image_for(images, bootargs="noinitrd initrd=initrd")
    result = harness.run_qemu(road.aavmf_command(image, "noinitrd", ["-initrd", str(initrd)]))
    assert result.verdict == "PASS", result.output
    assert not any("initrd" in line for line in stub_lines(result)), result.output


@needs_aavmf
def test_aavmf_from_disk_loads_initrd_files_and_a_dtb(images, tmp_path):
    """Started from a FAT disk by the shell's startup.nsh: two "initrd="
    files, one by a path with slashes and one by the text of the volume's
    device path, become one RAM disk in their order; "dtb=" names the tree
    the kernel gets, with the "/chosen" properties added."""
    first, second = ram_disk(300000, 4), ram_disk(5000, 5)
    options = ("initrd=/boot/sub/first.img console=ttyAMA0 "
               f"initrd={AAVMF_VOLUME}/\\second.img dtb=\\board.dtb")
    files = {"boot/sub/first.img": first, "second.img": second,
             "board.dtb": board_dtb(tmp_path).read_bytes()}
    image = image_for(images, bootargs="fs0:\\EFI\\orvik\\orvik.efi " + options,
                      initrd=first + second, root_property=FILE_PROPERTY)
    result = aavmf_from_disk(image, tmp_path, options, files)
    assert result.verdict == "PASS", result.output
    lines = stub_lines(result)
    assert LOADED_FILES in lines, result.output
    assert "EFI stub: Using DTB from command line" in lines
    assert not any("ERROR" in line for line in lines), lines


@needs_aavmf
@pytest.mark.parametrize("option, after, runs", [
    ("initrd=\\boot", ["EFI stub: ERROR: Failed to load initrd: 0x80000001"], True),
    # The firmware converts the text to one File Path node for each part;
    # the first node's PathName, "boot", is the path opened.
    (f"initrd={AAVMF_VOLUME}/boot/first.img", ["EFI stub: ERROR: Failed to load initrd: 0x80000001"], True),
    ("dtb=\\boot", ["EFI stub: ERROR: Failed to load device tree!",
                    "EFI stub: ERROR: Failed to update FDT and exit boot services"], False),
], ids=["initrd", "initrd_device_path_text", "dtb"])
def test_aavmf_from_disk_a_directory_named_as_a_file_is_refused(images, tmp_path, option, after, runs):
    """\\boot is a directory holding a file. AAVMF reports a FileSize for it
    and reads it one entry at a time, so reading it on would end in a Data
    Abort; the stub refuses it after GetInfo. Without the RAM disk the boot
    goes on; without the tree it ends, and the shell's %lasterror% shows the
    application's EFI_LOAD_ERROR."""
    options = option + " console=ttyAMA0"
    image = image_for(images, bootargs="fs0:\\EFI\\orvik\\orvik.efi " + options)
    result = aavmf_from_disk(image, tmp_path, options, {"boot/first.img": ram_disk(5000, 10)},
                             after=["echo orvik-status %lasterror%", "reset -s"])
    assert "Data Abort" not in result.output, result.output
    lines = stub_lines(result)
    at = lines.index("EFI stub: ERROR: Cannot load a directory: boot")
    assert lines[at + 1:at + 1 + len(after)] == after, lines
    if runs:
        assert result.verdict == "PASS", result.output
        assert LOADED_FILES not in lines
    else:
        assert result.verdict is None, result.output
        assert "orvik-status 0x80000001" in result.output, result.output


@needs_uboot
@pytest.mark.parametrize("bootargs, initrd, dtb", [
    ("initrd=boot/sub/first.img initrd=/second.img", True, False),
    ("console=ttyAMA0 dtb=/board.dtb", False, True),
    ("noinitrd initrd=second.img", False, False),
], ids=["two_initrd_files", "dtb", "noinitrd"])
def test_uboot_bootefi_files_from_the_image_volume(images, tmp_path, bootargs, initrd, dtb):
    """U-Boot has no device-path-from-text protocol: the files come from
    the image's own volume."""
    first, second = ram_disk(200000, 6), ram_disk(70000, 7)
    files = {"boot/sub/first.img": first, "second.img": second,
             "board.dtb": board_dtb(tmp_path).read_bytes()}
    image = image_for(images, bootargs=bootargs, initrd=first + second if initrd else None,
                      root_property=FILE_PROPERTY if dtb else None)
    result = uboot_bootefi(image, tmp_path, bootargs, files)
    assert result.verdict == "PASS", result.output
    lines = stub_lines(result)
    assert (LOADED_FILES in lines) == initrd, result.output
    assert ("EFI stub: Using DTB from command line" in lines) == dtb, result.output
    assert not any("ERROR" in line for line in lines), lines


@needs_uboot
def test_uboot_missing_initrd_file_is_reported_and_the_boot_goes_on(images, tmp_path):
    image = image_for(images, bootargs="initrd=missing.img")
    result = uboot_bootefi(image, tmp_path, "initrd=missing.img", {})
    assert result.verdict == "PASS", result.output
    lines = stub_lines(result)
    at = lines.index("EFI stub: ERROR: Failed to open file: missing.img")
    assert lines[at + 1] == "EFI stub: ERROR: Failed to load initrd: 0x8000000e", lines


@needs_uboot
def test_uboot_missing_dtb_file_ends_the_boot_with_load_error(images, tmp_path):
    """The boot ends before the exit: the kernel never runs, and U-Boot
    reports the application's EFI_LOAD_ERROR (status 1)."""
    image = image_for(images, bootargs="dtb=missing.dtb")
    result = uboot_bootefi(image, tmp_path, "dtb=missing.dtb", {})
    assert result.verdict is None, result.output
    lines = stub_lines(result)
    at = lines.index("EFI stub: ERROR: Failed to open file: missing.dtb")
    assert lines[at + 1:at + 3] == ["EFI stub: ERROR: Failed to load device tree!",
                                    "EFI stub: ERROR: Failed to update FDT and exit boot services"], lines
    assert "Application failed, r = 1" in result.output, result.output


@needs_uboot
@pytest.mark.parametrize("bootargs, expected, failure", [
    ("initrd=second.img", "both", "testkernel: FAIL: initial RAM disk size, "),
    ("initrd=first.img", "second", "testkernel: FAIL: initial RAM disk checksum, "),
    ("console=ttyAMA0", "second", "testkernel: FAIL: initial RAM disk tables, 0x00000000"),
    ("initrd=second.img", None, "testkernel: FAIL: initial RAM disk tables, 0x00000001"),
    ("console=ttyAMA0", "dtb", "testkernel: FAIL: root property of the source tree, absent"),
], ids=["other_size", "other_bytes", "none_found", "one_unexpected", "firmware_tree"])
def test_uboot_wrong_input_expectation_fails(images, tmp_path, bootargs, expected, failure):
    """A kernel that expects another RAM disk, none, or the file's tree
    fails on that alone."""
    first, second = ram_disk(9000, 8), ram_disk(9000, 9)
    files = {"first.img": first, "second.img": second}
    initrd = {"both": first + second, "second": second, None: None, "dtb": None}[expected]
    image = image_for(images, bootargs=bootargs, initrd=initrd,
                      root_property=FILE_PROPERTY if expected == "dtb" else None)
    result = uboot_bootefi(image, tmp_path, bootargs, files)
    assert result.verdict == "FAIL", result.output
    fails = [line for line in result.lines if line.startswith("testkernel: FAIL: ")]
    assert fails and all(line.startswith(failure) for line in fails), result.output
