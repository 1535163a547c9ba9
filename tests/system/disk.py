"""FAT disks for the firmware boots of the system tests: an MBR disk with
one FAT partition, on a virtio block device.

    path = disk.fat_disk(tmp_path / "disk.img", {"EFI/orvik/orvik.efi": image_path,
                                                 "startup.nsh": b"..."})
    extra = disk.virtio_drive(path)
"""

import os
import shutil
import struct
import subprocess
from pathlib import Path

MiB = 1 << 20


def fat_disk(path, files, signature=0, start=2048, size=32 * MiB):
    """Writes at path an MBR disk with one FAT (LBA) partition of size bytes
    from sector start, the MBR signature signature, holding files: a dict
    from the path on the volume (slashes; folders are made) to bytes or a
    host file. Returns path."""
    path = Path(path)
    part = path.with_name(path.name + ".part")
    with open(part, "wb") as out:
        out.truncate(size)
    subprocess.run(["mkfs.vfat", str(part)], check=True, capture_output=True)
    folders = sorted({"/".join(name.split("/")[:n]) for name in files
                      for n in range(1, name.count("/") + 1)})
    for folder in folders:
        subprocess.run(["mmd", "-i", str(part), "::/" + folder], check=True)
    for name, content in files.items():
        source = content
        if isinstance(content, (bytes, bytearray)):
            source = path.with_name(path.name + "." + name.replace("/", "_"))
            source.write_bytes(content)
        subprocess.run(["mcopy", "-i", str(part), os.fspath(source), "::/" + name], check=True)
    mbr = bytearray(512)
    mbr[440:444] = struct.pack("<I", signature)
    mbr[0x1be:0x1ce] = struct.pack("<B3sB3sII", 0, b"\xff\xff\xff", 0x0c, b"\xff\xff\xff",
                                   start, size // 512)
    mbr[510:512] = b"\x55\xaa"
    with open(path, "wb") as out, open(part, "rb") as data:
        out.write(mbr + bytes((start - 1) * 512))
        shutil.copyfileobj(data, out)
    part.unlink()
    return path


def virtio_drive(path):
    """QEMU's arguments for the disk at path on a virtio block device,
    written to a snapshot only."""
    return ["-drive", f"if=none,file={path},format=raw,id=d0,snapshot=on",
            "-device", "virtio-blk-device,drive=d0"]
