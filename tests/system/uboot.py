"""U-Boot as the system tests run it (qemu_arm build, virt): files on the FAT
partition of a virtio disk, and an environment image whose bootcmd boots
them without typing.

    result = uboot.run(tmp_path, {"orvik.img": image},
                       ["bootcmd=virtio scan; load virtio 0:1 0x41000000 orvik.img; ..."],
                       virtualization=False)

The environment replaces U-Boot's built-in one (kernel_addr_r and friends
are gone; ${fdtcontroladdr}, U-Boot's own tree, stays). The serial port is
on standard output with the semihosting text, so that tests can read
U-Boot's lines and the test kernel's together.
"""

import subprocess
from pathlib import Path

import pytest

import disk
import harness

UBOOT = Path("/usr/lib/u-boot/qemu_arm/u-boot.bin")
needs_uboot = pytest.mark.skipif(not UBOOT.exists(), reason="U-Boot for qemu_arm not installed")


def with_serial(command):
    """The command with the serial port on standard output."""
    command = list(command)
    at = command.index("-serial")
    del command[at:at + 2]
    return command


def environment(folder, lines):
    """The 64 MiB flash image of an environment made of lines ("name=value"),
    written by mkenvimage in U-Boot's 0x40000-byte environment size."""
    folder = Path(folder)
    text = folder / "env.txt"
    text.write_text("".join(line + "\n" for line in lines))
    env = folder / "env.bin"
    subprocess.run(["mkenvimage", "-s", "0x40000", "-o", str(env), str(text)], check=True)
    with open(env, "ab") as out:
        out.truncate(64 * harness.MiB)
    return env


def run(folder, files, env_lines, virtualization=False, timeout=120, extra=()):
    """Boots U-Boot on virt (HYP mode with virtualization) with the files
    ({name on the disk: bytes or host file}) on its virtio disk, the
    environment and QEMU's extra arguments; returns harness.run_qemu's
    result."""
    path = disk.fat_disk(Path(folder) / "disk.img", files)
    env = environment(folder, env_lines)
    machine = "virt,virtualization=on" if virtualization else "virt"
    extra = ["-bios", str(UBOOT),
             "-drive", f"if=pflash,unit=1,format=raw,readonly=on,file={env}"] + disk.virtio_drive(path) + list(extra)
    command = with_serial(harness.qemu_command(machine, cpu="cortex-a15", memory="1G", extra=extra))
    return harness.run_qemu(command, timeout=timeout)
