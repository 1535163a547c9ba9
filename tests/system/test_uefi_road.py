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
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import harness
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


# Run by tpm2-tools' "cmd" TCTI, which talks to its child's standard input
# and output: hands swtpm one end of a new socket pair as its data channel
# (CMD_SET_DATAFD on the control socket, argv[1], as QEMU does) and relays
# between the other end and standard input and output.
SWTPM_DATA_RELAY = """
import os, select, socket, struct, sys
control = socket.socket(socket.AF_UNIX)
control.connect(sys.argv[1])
ours, theirs = socket.socketpair()
socket.send_fds(control, [struct.pack(">I", 16)], [theirs.fileno()])
if control.recv(4) != bytes(4):
    sys.exit("swtpm refused CMD_SET_DATAFD")
theirs.close()
while True:
    ready = select.select([0, ours], [], [])[0]
    data = os.read(0, 4096) if 0 in ready else ours.recv(4096)
    if not data:
        break
    if 0 in ready:
        ours.sendall(data)
    else:
        os.write(1, data)
"""


def read_pcr(relay, control, index):
    """PCR index of the SHA-256 bank, read with tpm2_pcrread from the swtpm
    whose control socket is control."""
    tcti = f"cmd:{sys.executable} {relay} {control}"
    done = subprocess.run(["tpm2_pcrread", "-T", tcti, f"sha256:{index}"],
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    found = re.search(rf"^\s*{index}\s*:\s*0x([0-9A-Fa-f]{{64}})$", done.stdout, re.MULTILINE)
    assert found, done.stdout
    return bytes.fromhex(found.group(1))


@needs_aavmf
def test_aavmf_measures_the_load_options_into_pcr_9(images, tmp_path):
    """With a TPM the firmware offers TCG2, and the stub measures the raw
    load options into PCR 9 as a tagged event: swtpm's log of the commands it
    received shows one PCR_Extend of PCR 9, and PCR 9 read afterwards is
    SHA-256(32 zero bytes || SHA-256(options)), options being the -append
    text in UTF-16 with its NUL, as AAVMF passes it. Without load options
    nothing extends PCR 9 and it stays zero, so nothing else measures there."""
    for tool in ("swtpm", "tpm2_pcrread"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} not installed")
    relay = tmp_path / "relay.py"
    relay.write_text(SWTPM_DATA_RELAY)

    def boot_with_tpm(append):
        """Boots with a fresh swtpm; returns the count of PCR_Extend commands
        for PCR 9 in its log and PCR 9 once the boot is over."""
        state = tmp_path / ("tpm-" + ("options" if append else "none"))
        state.mkdir()
        control = state / "sock"
        log = state / "log"
        # Without --terminate, swtpm outlives QEMU's data channel, keeping
        # its PCRs for the read after the boot.
        tpm = subprocess.Popen(["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={state}",
                                "--ctrl", f"type=unixio,path={control}",
                                "--log", f"file={log},level=20", "--flags", "not-need-init"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if control.exists():
                    break
                time.sleep(0.05)
            tpm_args = ["-chardev", f"socket,id=chrtpm,path={control}",
                        "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                        "-device", "tpm-tis-device,tpmdev=tpm0"]
            image = uefi_image(images, bootargs=append)
            result = harness.run_qemu(aavmf_command(image, append, tpm_args), timeout=120)
            assert result.verdict == "PASS", result.output
            assert not any("WARNING" in line for line in stub_lines(result.output)), result.output
            pcr_9 = read_pcr(relay, control, 9)
        finally:
            tpm.send_signal(signal.SIGTERM)
            tpm.wait(timeout=10)
        text = re.sub(r"\s+", "", log.read_text(errors="replace")).lower()
        # TPM2_PCR_Extend: tag 8002, any size, command code 00000182, PCR 9.
        return len(re.findall(r"8002[0-9a-f]{8}0000018200000009", text)), pcr_9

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
