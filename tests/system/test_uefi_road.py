"""The UEFI road under QEMU: the image started as an EFI application by the
AAVMF firmware and by U-Boot's bootefi, entering the test kernel.

The test kernel checks its entry contract for this road: r0 = 0,
r1 = 0xffffffff, r2 pointing to a flattened device tree, the processor mode
and its own bytes; and what the road hands over: the tree's "/chosen"
values with the command line the boot was given, the configuration
tables, the memory map with the runtime regions' virtual addresses, and
that everything it relies on is allocated memory. The stub's console lines
go to the serial port, which these runs keep on standard output, so that
the tests can read them too.
"""

import hashlib
from pathlib import Path

import pytest

import harness
import tpm
import uboot

AAVMF_CODE = Path("/usr/share/AAVMF/AAVMF32_CODE.fd")
AAVMF_VARS = Path("/usr/share/AAVMF/AAVMF32_VARS.fd")
MiB = harness.MiB
UEFI = dict(road="uefi", expect_r1=0xffffffff, expect_r2="tree")


def uefi_image(images, mode="svc", bootargs=None, runtime_va="virtual", size=8 * MiB):
    """An image whose kernel checks the UEFI hand-off, entered in mode, with
    "/chosen" "bootargs" equal to bootargs (None: no "bootargs") and the
    runtime descriptors' VirtualStart of the kind runtime_va."""
    expect = {"expect_no_bootargs": True} if bootargs is None else {"expect_bootargs": bootargs}
    return images.get(size, expect_mode=mode, expect_runtime_va=runtime_va, **UEFI, **expect)


def cut_command_line(text, limit=1024):
    """The command line the image makes of load options holding text: the
    UTF-8 text up to its first line feed or NUL, or, when it would reach
    limit bytes, the text before the last white space outside double quotes
    seen until then."""
    count = cut = 0
    quoted = False
    data = b""
    for character in text:
        if character in "\n\0":
            break
        if character == '"':
            quoted = not quoted
        elif not quoted and character in "\t\v\f\r ":
            cut = count
        data += character.encode()
        count = len(data)
        if count >= limit:
            return data[:cut].decode()
    return data.decode()


def aavmf_command(image, append=None, extra=()):
    firmware = ["-drive", f"if=pflash,format=raw,readonly=on,file={AAVMF_CODE}",
                "-drive", f"if=pflash,format=raw,file={AAVMF_VARS},snapshot=on"]
    if append is not None:
        firmware += ["-append", append]
    return uboot.with_serial(harness.qemu_command("virt", image=image, cpu="cortex-a15",
                                            extra=firmware + list(extra)))


def stub_lines(output):
    return [line.strip() for line in output.splitlines() if "EFI stub: " in line]


needs_aavmf = pytest.mark.skipif(not AAVMF_CODE.exists(), reason="AAVMF32 firmware not installed")


# AAVMF passes -append as the load options (UTF-16 with a trailing NUL; it
# appends " initrd=initrd" only with -initrd, which these runs do not use),
# so "bootargs" holds the -append text. efi=novamap leaves the runtime
# regions at their physical addresses.
@needs_aavmf
@pytest.mark.parametrize("append, runtime_va", [
    (None, "virtual"), ("console=ttyAMA0 root=/dev/vda", "virtual"), ("efi=novamap", "identity"),
], ids=["no_append", "append", "novamap"])
def test_aavmf_boots_the_kernel(images, append, runtime_va):
    image = uefi_image(images, bootargs=append, runtime_va=runtime_va)
    result = harness.run_qemu(aavmf_command(image, append))
    assert result.verdict == "PASS", result.output
    lines = stub_lines(result.output)
    assert any(line.endswith("EFI stub: Booting Orvik Kernel...") for line in lines), result.output
    assert any(line.endswith("EFI stub: Entering in SVC mode with MMU enabled") for line in lines)
    assert any(line.endswith("EFI stub: Exiting boot services...") for line in lines)
    assert not any("ERROR" in line for line in lines), lines


@needs_aavmf
def test_aavmf_command_line_longer_than_1023_bytes_is_cut(images):
    words = " ".join(f"word{n:04}" for n in range(120))  # 1199 bytes
    cut = cut_command_line(words)
    # Word n starts at byte 9n; word 113 (bytes 1017 to 1024) reaches the
    # limit, so the cut falls at the space before it.
    assert len(cut) == 113 * 9 - 1
    result = harness.run_qemu(aavmf_command(uefi_image(images, bootargs=cut), words))
    assert result.verdict == "PASS", result.output
    assert any(line.endswith(f"ERROR: Command line is too long: truncated to {len(cut)} bytes")
               for line in stub_lines(result.output)), result.output


@needs_aavmf
@pytest.mark.parametrize("append, expect, failure", [
    ("console=ttyAMA0", {"bootargs": "console=ttyAMA1"},
     "testkernel: FAIL: /chosen bootargs byte 0x0000000e, 0x00000030 (expected 0x00000031)"),
    ("console=ttyAMA0", {"bootargs": None},
     "testkernel: FAIL: /chosen bootargs, present (expected none)"),
    (None, {"bootargs": None, "runtime_va": "identity"},
     "testkernel: FAIL: runtime descriptor 0x"),
    ("efi=novamap", {"bootargs": "efi=novamap", "runtime_va": "virtual"},
     "testkernel: FAIL: runtime descriptor 0x"),
], ids=["other_bootargs", "bootargs_unexpected", "identity_expected", "virtual_expected"])
def test_aavmf_wrong_expectation_fails(images, append, expect, failure):
    """A kernel that expects another command line or another kind of
    runtime virtual address fails on that alone."""
    result = harness.run_qemu(aavmf_command(uefi_image(images, **expect), append))
    assert result.verdict == "FAIL", result.output
    fails = [line for line in result.lines if line.startswith("testkernel: FAIL: ")]
    assert fails and all(line.startswith(failure) for line in fails), result.output


@needs_aavmf
def test_aavmf_kernel_larger_than_32_mib(images):
    image = uefi_image(images, size=40 * MiB)
    result = harness.run_qemu(aavmf_command(image), timeout=120)
    assert result.verdict == "PASS", result.output


@needs_aavmf
def test_aavmf_measures_the_load_options_into_pcr_9(images, tmp_path):
    """With a TPM the firmware offers TCG2, and the stub measures the raw
    load options into PCR 9 as a tagged event: swtpm's log of the commands it
    received shows one PCR_Extend of PCR 9, and PCR 9 read afterwards is
    SHA-256(32 zero bytes || SHA-256(options)), options being the -append
    text in UTF-16 with its NUL, as AAVMF passes it. Without load options
    nothing extends PCR 9 and it stays zero, so nothing else measures there."""
    tpm.skip_without("swtpm", "tpm2_pcrread")

    def boot_with_tpm(append):
        """Boots with a fresh swtpm; returns the count of PCR_Extend commands
        for PCR 9 in its log and PCR 9 once the boot is over."""
        folder = tmp_path / ("tpm-" + ("options" if append else "none"))
        with tpm.swtpm(folder, log=True) as device:
            image = uefi_image(images, bootargs=append)
            result = harness.run_qemu(aavmf_command(image, append, device.qemu_args), timeout=120)
            assert result.verdict == "PASS", result.output
            assert not any("WARNING" in line for line in stub_lines(result.output)), result.output
            pcr_9 = device.read_pcrs([9])[9]
        return device.extends_of(9), pcr_9

    assert boot_with_tpm(None) == (0, bytes(32))
    options = "console=ttyAMA0"
    digest = hashlib.sha256((options + "\0").encode("utf-16-le")).digest()
    assert boot_with_tpm(options) == (1, hashlib.sha256(bytes(32) + digest).digest())


def uboot_run(image, tmp_path, bootargs, virtualization=False):
    """Boots the image with U-Boot's bootefi from a FAT partition of a
    virtio disk, with bootargs as the load options."""
    return uboot.run(tmp_path, {"orvik.efi": image},
                     [f"bootargs={bootargs}",
                      "bootcmd=virtio scan; load virtio 0:1 0x41000000 orvik.efi; "
                      "bootefi 0x41000000 ${fdtcontroladdr}"], virtualization)


@uboot.needs_uboot
@pytest.mark.parametrize("virtualization,mode,line", [
    (False, "svc", "EFI stub: Entering in SVC mode with MMU enabled"),
    (True, "hyp", "EFI stub: Entering in HYP mode with MMU enabled"),
], ids=["supervisor", "hyp"])
def test_uboot_bootefi_boots_the_kernel(images, tmp_path, virtualization, mode, line):
    image = uefi_image(images, mode=mode, bootargs="console=ttyAMA0")
    result = uboot_run(image, tmp_path, "console=ttyAMA0", virtualization)
    assert result.verdict == "PASS", result.output
    lines = stub_lines(result.output)
    assert any(l.endswith(line) for l in lines), result.output
    assert not any("ERROR" in l for l in lines), lines
