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

import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

import harness

UBOOT = Path("/usr/lib/u-boot/qemu_arm/u-boot.bin")
needs_uboot = pytest.mark.skipif(not UBOOT.exists(), reason="U-Boot for qemu_arm not installed")


def with_serial(command):
    """The command with the serial port on standard output."""
    command = list(command)
    at = command.index("-serial")
    del command[at:at + 2]
    return command


def fat_disk(folder, files):
    """An MBR disk with one FAT32 (LBA) partition from sector 2048 holding
    files ({name on the disk: path}); returns its path."""
    folder = Path(folder)
    disk = folder / "disk.img"
    part = folder / "part.img"
    subprocess.run(["truncate", "-s", "32M", str(part)], check=True)
    subprocess.run(["mkfs.vfat", str(part)], check=True, capture_output=True)
    for name, path in files.items():
        subprocess.run(["mcopy", "-i", str(part), os.fspath(path), f"::{name}"], check=True)
    sectors = part.stat().st_size // 512
    mbr = bytearray(512)
    mbr[0x1be:0x1ce] = struct.pack("<B3sB3sII", 0, b"\xff\xff\xff", 0x0c, b"\xff\xff\xff",
                                   2048, sectors)
    mbr[510:512] = b"\x55\xaa"
    with open(disk, "wb") as out, open(part, "rb") as data:
        out.write(mbr + bytes(2047 * 512))
        shutil.copyfileobj(data, out)
    return disk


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


def run(folder, files, env_lines, virtualization=False, timeout=120):
    """Boots U-Boot on virt (HYP mode with virtualization) with the files on
    its virtio disk and the environment; returns harness.run_qemu's result."""
    disk = fat_disk(folder, files)
    env = environment(folder, env_lines)
    machine = "virt,virtualization=on" if virtualization else "virt"
    extra = ["-bios", str(UBOOT),
             "-drive", f"if=pflash,unit=1,format=raw,readonly=on,file={env}",
             "-drive", f"if=none,file={disk},format=raw,id=d0,snapshot=on",
             "-device", "virtio-blk-device,drive=d0"]
    command = with_serial(harness.qemu_command(machine, cpu="cortex-a15", memory="1G", extra=extra))
    return harness.run_qemu(command, timeout=timeout)
