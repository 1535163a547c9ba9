"""The firmware-input tables under QEMU: the copy of the TPM event log and
the entropy seed, as the test kernel finds them among the configuration
tables after a real firmware's boot.

The event log: AAVMF with swtpm offers TCG2; the kernel finds one table of
the crypto-agile format, made of whole events, and writes the log's bytes
to a host file through semihosting. tpm2_eventlog parses that file, and
its replay gives, for every PCR the log touches, what tpm2_pcrread reads
from the same swtpm after the boot, except for what was measured after the
copy was made (a RAM disk measured into PCR 9, which the stub reports).

The entropy seed: with a virtio RNG the firmware offers EFI_RNG_PROTOCOL
and the seed holds its 32 bytes; without one, and without a "RandomSeed"
variable, there is no table. On U-Boot a "RandomSeed" variable set before
the boot follows the RNG's bytes in the seed.
"""

import hashlib
import re
import struct
import subprocess

import pytest

import harness
import tpm
from test_uefi_road import AAVMF_CODE, UEFI, aavmf_command, stub_lines
import uboot
from uboot import UBOOT

MiB = harness.MiB
RANDOM_SEED_GUID = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"
RNG = ["-device", "virtio-rng-device"]

needs_aavmf = pytest.mark.skipif(not AAVMF_CODE.exists(), reason="AAVMF32 firmware not installed")
needs_uboot = pytest.mark.skipif(not UBOOT.exists(), reason="U-Boot for qemu_arm not installed")


def tables_image(images, bootargs, mode="svc", **expect):
    """An image whose kernel checks the UEFI hand-off with "bootargs" equal
    to bootargs, and the firmware-input tables as expect says."""
    return images.get(8 * MiB, expect_mode=mode, expect_runtime_va="virtual",
                      expect_bootargs=bootargs, **UEFI, **expect)


def report(result, prefix):
    """The test kernel's lines that begin with prefix, the prefix removed."""
    return [line[len("testkernel: "):] for line in result.lines
            if line.startswith("testkernel: " + prefix)]


@needs_aavmf
@pytest.mark.parametrize("rng", [True, False], ids=["virtio_rng", "no_rng"])
def test_aavmf_entropy_seed(images, rng):
    """32 RNG bytes with a virtio RNG, not all zero; no table without one.
    Without a TPM there is no event-log table either."""
    seed = {"expect_seed_count": 32} if rng else {"expect_no_seed": True}
    image = tables_image(images, "console=ttyAMA0", expect_no_event_log=True, **seed)
    result = harness.run_qemu(aavmf_command(image, "console=ttyAMA0", RNG if rng else []))
    assert result.verdict == "PASS", result.output
    lines = report(result, "entropy seed")
    if rng:
        assert any(re.match(r"entropy seed at 0x[0-9a-f]{8}: count 0x00000020, bytes", line)
                   for line in lines), result.output
    else:
        assert "entropy seed: none" in lines, result.output
    assert "event log: none" in report(result, "event log"), result.output
    assert not any("WARNING" in line or "ERROR" in line for line in stub_lines(result.output))


@needs_aavmf
@pytest.mark.parametrize("devices, expect, failure", [
    (RNG, {"expect_seed_count": 33},
     "testkernel: FAIL: entropy seed count, 0x00000020 (expected 0x00000021)"),
    (RNG, {"expect_no_seed": True},
     "testkernel: FAIL: entropy seed tables, 0x00000001 (expected 0x00000000)"),
    ([], {"expect_event_log": 2},
     "testkernel: FAIL: event log tables, 0x00000000 (expected 0x00000001)"),
], ids=["other_count", "seed_unexpected", "log_missing"])
def test_aavmf_wrong_table_expectation_fails(images, devices, expect, failure):
    """A kernel that expects other tables than the boot gives fails on that
    alone."""
    image = tables_image(images, "console=ttyAMA0", **expect)
    result = harness.run_qemu(aavmf_command(image, "console=ttyAMA0", devices))
    assert result.verdict == "FAIL", result.output
    fails = [line for line in result.lines if line.startswith("testkernel: FAIL: ")]
    assert fails == [failure], result.output


@needs_uboot
def test_uboot_seed_holds_the_variable_after_the_rng_bytes(images, tmp_path):
    """U-Boot's bootefi with a virtio RNG and a "RandomSeed" variable set by
    its own command before the boot: the seed is the 32 RNG bytes, then the
    variable's."""
    variable = bytes(range(0x11, 0x11 + 24))
    image = tables_image(images, "console=ttyAMA0", expect_seed_count=32 + len(variable),
                         expect_seed_tail=variable)
    lines = ["bootargs=console=ttyAMA0",
             f"bootcmd=setenv -e -guid {RANDOM_SEED_GUID} -bs -rt RandomSeed =H{variable.hex()}; "
             "virtio scan; load virtio 0:1 0x41000000 orvik.efi; "
             "bootefi 0x41000000 ${fdtcontroladdr}"]
    result = uboot.run(tmp_path, {"orvik.efi": image.path}, lines, extra=RNG)
    assert result.verdict == "PASS", result.output
    assert any(line.startswith("entropy seed at ") and ": count 0x00000038, bytes" in line
               for line in report(result, "entropy seed")), result.output


def parse_eventlog(path):
    """PCR index -> SHA-256 value of tpm2_eventlog's replay of the log file."""
    done = subprocess.run(["tpm2_eventlog", str(path)], capture_output=True, text=True,
                          timeout=30)
    assert done.returncode == 0, done.stderr
    bank = re.search(r"^pcrs:\n(?:.*\n)*?\s+sha256:\n((?:\s+\d+\s*:\s*0x[0-9A-Fa-f]+\n?)+)",
                     done.stdout, re.MULTILINE)
    assert bank, done.stdout
    return {int(index): bytes.fromhex(value) for index, value in
            re.findall(r"^\s+(\d+)\s*:\s*0x([0-9A-Fa-f]{64})$", bank.group(1), re.MULTILINE)}


def event_pcrs(log, events):
    """The PCR index of every crypto-agile event in events, whose digest
    sizes the opening event of log gives."""
    count = struct.unpack_from("<I", log, 56)[0]
    sizes = dict(struct.unpack_from("<HH", log, 60 + 4 * i) for i in range(count))
    pcrs, at = [], 0
    while at < len(events):
        pcr, _, digests = struct.unpack_from("<III", events, at)
        at += 12
        for _ in range(digests):
            at += 2 + sizes[struct.unpack_from("<H", events, at)[0]]
        at += 4 + struct.unpack_from("<I", events, at)[0]
        pcrs.append(pcr)
    assert at == len(events)
    return pcrs


@needs_aavmf
def test_aavmf_event_log_replays_to_the_tpm_pcrs(images, tmp_path):
    """The copy, and the firmware's final events that came after it, replay
    to the TPM's PCRs. What the copy does not hold is exactly those final
    events: ExitBootServices' measurements into PCR 5 and, when the stub
    measured a RAM disk after the copy, that RAM disk into PCR 9."""
    tpm.skip_without("swtpm", "tpm2_pcrread", "tpm2_eventlog")
    initrd = tmp_path / "initrd.img"
    initrd.write_bytes(bytes(range(256)) * 64)
    # The final-events table is empty when the copy is made: nothing was
    # measured after GetEventLog was first called.
    image = tables_image(images, "console=ttyAMA0 initrd=initrd", expect_event_log=2,
                         expect_final_events_size=0, dump_event_log="eventlog.bin",
                         expect_seed_count=32)
    with tpm.swtpm(tmp_path / "tpm") as device:
        extra = device.qemu_args + ["-semihosting-config", "enable=on,target=native",
                                    "-initrd", str(initrd)] + RNG
        command = aavmf_command(image, "console=ttyAMA0", extra)
        result = harness.run_qemu(command, timeout=120, cwd=tmp_path)
        assert result.verdict == "PASS", result.output
        log = tmp_path / "eventlog.bin"
        final = tmp_path / "eventlog.bin-final"
        assert log.exists() and final.exists(), result.output
        whole = tmp_path / "whole.bin"
        whole.write_bytes(log.read_bytes() + final.read_bytes())
        copy_replay = parse_eventlog(log)
        replay = parse_eventlog(whole)
        pcrs = device.read_pcrs(replay)

    facts = report(result, "event log")
    found = [line for line in facts if line.startswith("event log at ")]
    assert found and ": format 0x00000002, log " in found[0], result.output
    size = int(re.search(r"log (0x[0-9a-f]+) bytes", found[0]).group(1), 16)
    assert size == log.stat().st_size
    assert "event log written to eventlog.bin" in facts
    # The copy touches the firmware's PCRs and PCR 9, where the load options
    # were measured before it was made.
    assert set(range(8)) <= set(copy_replay) and 9 in copy_replay, copy_replay
    assert set(pcrs) == set(replay), (pcrs, replay)
    assert pcrs == replay
    # The copy alone replays every PCR that no later event touched.
    later = set(event_pcrs(log.read_bytes(), final.read_bytes()))
    assert 5 in later, later   # ExitBootServices
    measured_initrd = any(line.endswith("Measured initrd data into PCR 9")
                          for line in stub_lines(result.output))
    assert (9 in later) == measured_initrd
    for index in copy_replay:
        assert (copy_replay[index] == pcrs[index]) == (index not in later), f"PCR {index}"
    if measured_initrd:
        digest = hashlib.sha256(initrd.read_bytes()).digest()
        assert pcrs[9] == hashlib.sha256(copy_replay[9] + digest).digest()
