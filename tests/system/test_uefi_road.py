"""The UEFI road under QEMU: the image started as an EFI application by the
AAVMF firmware and by U-Boot's bootefi, entering the test kernel.

The test kernel checks its entry contract for this road: r0 = 0,
r1 = 0xffffffff, r2 pointing to a flattened device tree, the processor mode
and its own bytes. The stub's console lines go to the serial port, which
these runs keep on standard output, so that the tests can read them too.
"""

import os
import re
import shutil
import signal
import struct
import subprocess
import time
from pathlib import Path

import pytest

import harness

AAVMF_CODE = Path("/usr/share/AAVMF/AAVMF32_CODE.fd")
AAVMF_VARS = Path("/usr/share/AAVMF/AAVMF32_VARS.fd")
UBOOT = Path("/usr/lib/u-boot/qemu_arm/u-boot.bin")
MiB = harness.MiB
UEFI = dict(road="uefi", expect_r1=0xffffffff, expect_r2="tree")


def with_serial(command):
    """The command with the serial port on standard output."""
    command = list(command)
    at = command.index("-serial")
    del command[at:at + 2]
    return command


def aavmf_command(image, append=None, extra=()):
    firmware = ["-drive", f"if=pflash,format=raw,readonly=on,file={AAVMF_CODE}",
                "-drive", f"if=pflash,format=raw,file={AAVMF_VARS},snapshot=on"]
    if append is not None:
        firmware += ["-append", append]
    return with_serial(harness.qemu_command("virt", image=image, cpu="cortex-a15",
                                            extra=firmware + list(extra)))


def stub_lines(output):
    return [line.strip() for line in output.splitlines() if "EFI stub: " in line]


@pytest.fixture(scope="module")
def uefi_image(images):
    return images.get(8 * MiB, expect_mode="svc", **UEFI)


needs_aavmf = pytest.mark.skipif(not AAVMF_CODE.exists(), reason="AAVMF32 firmware not installed")


@needs_aavmf
@pytest.mark.parametrize("append", [None, "console=ttyAMA0 root=/dev/vda", "efi=novamap"],
                         ids=["no_append", "append", "novamap"])
def test_aavmf_boots_the_kernel(uefi_image, append):
    result = harness.run_qemu(aavmf_command(uefi_image, append))
    assert result.verdict == "PASS", result.output
    lines = stub_lines(result.output)
    assert any(line.endswith("EFI stub: Booting Orvik Kernel...") for line in lines), result.output
    assert any(line.endswith("EFI stub: Entering in SVC mode with MMU enabled") for line in lines)
    assert any(line.endswith("EFI stub: Exiting boot services...") for line in lines)
    assert not any("ERROR" in line for line in lines), lines


@needs_aavmf
def test_aavmf_command_line_longer_than_1023_bytes_is_cut(uefi_image):
    words = " ".join(f"word{n:04}" for n in range(120))  # 1199 bytes
    result = harness.run_qemu(aavmf_command(uefi_image, words))
    assert result.verdict == "PASS", result.output
    # Word n starts at byte 9n; word 113 (bytes 1017 to 1024) reaches the
    # limit, so the cut falls at the space before it.
    cut = 113 * 9 - 1
    assert any(line.endswith(f"ERROR: Command line is too long: truncated to {cut} bytes")
               for line in stub_lines(result.output)), result.output


@needs_aavmf
def test_aavmf_kernel_larger_than_32_mib(images):
    image = images.get(40 * MiB, expect_mode="svc", **UEFI)
    result = harness.run_qemu(aavmf_command(image), timeout=120)
    assert result.verdict == "PASS", result.output


@needs_aavmf
def test_aavmf_measures_the_load_options_into_pcr_9(uefi_image, tmp_path):
    """With a TPM the firmware offers TCG2, and the stub's measurement of
    the load options reaches the TPM as a PCR_Extend of PCR 9. swtpm's log
    of the commands it received shows it."""
    if shutil.which("swtpm") is None:
        pytest.skip("swtpm not installed")

    def extends_of_pcr_9(append):
        state = tmp_path / ("tpm-" + ("options" if append else "none"))
        state.mkdir()
        sock = state / "sock"
        log = state / "log"
        tpm = subprocess.Popen(["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={state}",
                                "--ctrl", f"type=unixio,path={sock}", "--log", f"file={log},level=20",
                                "--flags", "not-need-init"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if sock.exists():
                    break
                time.sleep(0.05)
            tpm_args = ["-chardev", f"socket,id=chrtpm,path={sock}",
                        "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                        "-device", "tpm-tis-device,tpmdev=tpm0"]
            result = harness.run_qemu(aavmf_command(uefi_image, append, tpm_args), timeout=120)
        finally:
            tpm.send_signal(signal.SIGTERM)
            tpm.wait(timeout=10)
        assert result.verdict == "PASS", result.output
        assert not any("WARNING" in line for line in stub_lines(result.output)), result.output
        text = re.sub(r"\s+", "", log.read_text(errors="replace")).lower()
        # TPM2_PCR_Extend: tag 8002, any size, command code 00000182, PCR 9.
        return len(re.findall(r"8002[0-9a-f]{8}0000018200000009", text))

    assert extends_of_pcr_9(None) == 0
    assert extends_of_pcr_9("console=ttyAMA0") == 1


def uboot_run(image, tmp_path, bootargs, virtualization=False):
    """Boots the image with U-Boot's bootefi from a FAT partition of a
    virtio disk, with bootargs as the load options."""
    disk = tmp_path / "disk.img"
    part = tmp_path / "part.img"
    subprocess.run(["truncate", "-s", "32M", str(part)], check=True)
    subprocess.run(["mkfs.vfat", str(part)], check=True, capture_output=True)
    subprocess.run(["mcopy", "-i", str(part), os.fspath(image), "::orvik.efi"], check=True)
    # An MBR with one FAT32 (LBA) partition from sector 2048.
    sectors = part.stat().st_size // 512
    mbr = bytearray(512)
    mbr[0x1be:0x1ce] = struct.pack("<B3sB3sII", 0, b"\xff\xff\xff", 0x0c, b"\xff\xff\xff",
                                   2048, sectors)
    mbr[510:512] = b"\x55\xaa"
    with open(disk, "wb") as out, open(part, "rb") as data:
        out.write(mbr + bytes(2047 * 512))
        shutil.copyfileobj(data, out)

    env_text = tmp_path / "env.txt"
    env_text.write_text(
        f"bootargs={bootargs}\n"
        "bootcmd=virtio scan; load virtio 0:1 0x41000000 orvik.efi; "
        "bootefi 0x41000000 ${fdtcontroladdr}\n")
    env = tmp_path / "env.bin"
    subprocess.run(["mkenvimage", "-s", "0x40000", "-o", str(env), str(env_text)], check=True)
    with open(env, "ab") as out:
        out.truncate(64 * MiB)

    machine = "virt,virtualization=on" if virtualization else "virt"
    extra = ["-bios", str(UBOOT),
             "-drive", f"if=pflash,unit=1,format=raw,readonly=on,file={env}",
             "-drive", f"if=none,file={disk},format=raw,id=d0,snapshot=on",
             "-device", "virtio-blk-device,drive=d0"]
    command = with_serial(harness.qemu_command(machine, cpu="cortex-a15", memory="1G", extra=extra))
    return harness.run_qemu(command, timeout=120)


@pytest.mark.skipif(not UBOOT.exists(), reason="U-Boot for qemu_arm not installed")
@pytest.mark.parametrize("virtualization,mode,line", [
    (False, "svc", "EFI stub: Entering in SVC mode with MMU enabled"),
    (True, "hyp", "EFI stub: Entering in HYP mode with MMU enabled"),
], ids=["supervisor", "hyp"])
def test_uboot_bootefi_boots_the_kernel(images, tmp_path, virtualization, mode, line):
    image = images.get(8 * MiB, expect_mode=mode, **UEFI)
    result = uboot_run(image, tmp_path, "console=ttyAMA0", virtualization)
    assert result.verdict == "PASS", result.output
    lines = stub_lines(result.output)
    assert any(l.endswith(line) for l in lines), result.output
    assert not any("ERROR" in l for l in lines), lines
