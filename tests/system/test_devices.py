"""Graphics and devices on the UEFI road under AAVMF: the graphics mode the
"video=efifb:" option asks for, the display-information table the kernel
gets, the mode list with its key wait, and the PCI bus-master stop.

Each boot is judged by the test kernel's verdict: it finds the
display-information table by its GUID (or finds none), checks every byte
of it against the mode the test expects and that it lies in allocated
memory, and reads a PCI bridge's Command register through the
configuration space of the device tree's PCI host node.

AAVMF with -device ramfb offers one adapter with the console-out tag:
640x480, 800x600 (current) and 1024x768, all blue-green-red with 32 bits
per pixel and lines as wide as the mode. Its virtio GPU offers only
Blt-only modes, which are unusable.
"""

import subprocess
import threading
import time

import pytest

import harness
from test_uefi_road import UEFI, aavmf_command, needs_aavmf, stub_lines

MiB = harness.MiB
RAMFB = ["-device", "ramfb"]
BRIDGE = ["-device", "pci-bridge,id=br1,chassis_nr=1,addr=3",
          "-device", "virtio-rng-pci,bus=br1,addr=1"]
PROMPT = "Press any key to continue (or wait 10 seconds)"
MODE_LIST = ["Available graphics modes are 0-2",
             "  * = current mode",
             "  - = unusable mode",
             "Mode   0   : Resolution 640x480-bgr",
             "Mode   1 * : Resolution 800x600-bgr",
             "Mode   2   : Resolution 1024x768-bgr",
             "",
             PROMPT]


def device_image(images, append, **expect):
    """An image whose kernel checks the UEFI hand-off with "bootargs" equal
    to append, and the device expectations given."""
    bootargs = {"expect_no_bootargs": True} if append is None else {"expect_bootargs": append}
    return images.get(8 * MiB, expect_mode="svc", expect_runtime_va="virtual", **UEFI, **bootargs,
                      **expect)


def console_lines(output):
    """The serial output's lines without carriage returns and the firmware's
    screen-control sequences before the first text."""
    return [line.rstrip("\r").split("\x1b[01;01H")[-1] for line in output.splitlines()]


def in_order(lines, wanted):
    """Whether wanted appears in lines as consecutive lines."""
    return any(lines[i:i + len(wanted)] == wanted for i in range(len(lines) - len(wanted) + 1))


@needs_aavmf
@pytest.mark.parametrize("video, display", [
    (None, "800x600-bgr"),
    ("video=efifb:1024x768", "1024x768-bgr"),
    ("video=efifb:640x480-bgr", "640x480-bgr"),
    ("video=efifb:auto", "1024x768-bgr"),
    ("video=efifb:mode=0", "640x480-bgr"),
], ids=["no_request", "resolution", "resolution_bgr", "auto", "mode_number"])
def test_ramfb_mode_requests(images, video, display):
    result = harness.run_qemu(aavmf_command(device_image(images, video, expect_display=display),
                                            video, extra=RAMFB))
    assert result.verdict == "PASS", result.output
    assert not any("ERROR" in line for line in stub_lines(result.output)), result.output


@needs_aavmf
def test_a_mode_the_adapter_lacks_keeps_the_current_one(images):
    video = "video=efifb:1280x1024"
    result = harness.run_qemu(aavmf_command(device_image(images, video, expect_display="800x600-bgr"),
                                            video, extra=RAMFB))
    assert result.verdict == "PASS", result.output
    assert "EFI stub: ERROR: Couldn't find requested mode" in stub_lines(result.output), result.output


def run_with_key(command, key, timeout=60):
    """Runs QEMU and writes key to its standard input (the serial console)
    once the mode list's prompt has appeared, when key is not None. Returns
    the result and the seconds from the prompt to the next line of output."""
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=harness.QEMU_ENV)
    timer = threading.Timer(timeout, process.kill)
    timer.start()
    output, prompt_at, after_prompt = [], None, None
    try:
        for raw in process.stdout:
            line = raw.decode(errors="replace")
            output.append(line)
            now = time.monotonic()
            if prompt_at is None and PROMPT in line:
                prompt_at = now
                if key is not None:
                    process.stdin.write(key)
                    process.stdin.flush()
            elif prompt_at is not None and after_prompt is None and line.strip():
                after_prompt = now - prompt_at
        process.wait()
    finally:
        timer.cancel()
        process.kill()
    return harness.Result(process.returncode, "".join(output)), after_prompt


# A key ends the wait at once; without one the wait lasts its 10 seconds
# (this run costs them, so it is the only one).
@needs_aavmf
@pytest.mark.parametrize("key", [b"x", None], ids=["key", "time_out"])
def test_ramfb_mode_list_and_its_key_wait(images, key):
    video = "video=efifb:list"
    command = aavmf_command(device_image(images, video, expect_display="800x600-bgr"), video,
                            extra=RAMFB)
    result, waited = run_with_key(command, key)
    assert result.verdict == "PASS", result.output
    assert in_order(console_lines(result.output), MODE_LIST), result.output
    assert waited is not None, result.output
    if key is None:
        assert waited >= 9.5, (waited, result.output)
    else:
        assert waited < 5, (waited, result.output)
    assert not any("ERROR" in line for line in stub_lines(result.output)), result.output


@needs_aavmf
def test_with_ramfb_and_a_virtio_gpu_the_ramfb_adapter_is_described(images):
    result = harness.run_qemu(aavmf_command(device_image(images, None, expect_display="800x600-bgr"),
                                            None, extra=RAMFB + ["-device", "virtio-gpu-pci"]))
    assert result.verdict == "PASS", result.output


@needs_aavmf
def test_without_a_graphics_adapter_no_table_is_published(images):
    video = "video=efifb:list"
    result = harness.run_qemu(aavmf_command(device_image(images, video, expect_display="absent"),
                                            video))
    assert result.verdict == "PASS", result.output
    assert PROMPT not in result.output


@needs_aavmf
def test_a_kernel_expecting_another_mode_fails(images):
    """The display check can fail: a kernel that expects 1024x768 finds the
    current 800x600."""
    result = harness.run_qemu(aavmf_command(device_image(images, None, expect_display="1024x768-bgr"),
                                            None, extra=RAMFB))
    assert result.verdict == "FAIL", result.output
    fails = [line for line in result.lines if line.startswith("testkernel: FAIL: ")]
    assert fails[:2] == ["testkernel: FAIL: display width, 0x00000320 (expected 0x00000400)",
                         "testkernel: FAIL: display height, 0x00000258 (expected 0x00000300)"], fails


# The bridge at 0:3.0 with a device behind it: the firmware leaves its
# Command register at 7 (I/O, memory, Bus Master Enable); with
# "efi=disable_early_pci_dma" the kernel finds Bus Master Enable clear and
# the other two bits as they were.
@needs_aavmf
@pytest.mark.parametrize("append, command", [
    (None, 0x7), ("efi=disable_early_pci_dma", 0x3),
], ids=["as_the_firmware_left_it", "bus_mastering_stopped"])
def test_pci_bridge_command_at_the_kernel(images, append, command):
    image = device_image(images, append, expect_pci_bridge="0:3.0", expect_pci_command=command)
    result = harness.run_qemu(aavmf_command(image, append, extra=BRIDGE))
    assert result.verdict == "PASS", result.output
    assert not any("ERROR" in line for line in stub_lines(result.output)), result.output
