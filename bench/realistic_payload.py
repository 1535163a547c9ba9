"""The benchmarks' realistic kernel: real 32-bit ARM code and data from what
the set-up installs, never from the network.

The distinct part is the ARM-state library sets of the cross toolchain (C,
maths, C++ and compiler-support libraries, each set linked whole into one
program and flattened to its load image), followed by the boot loader
binary of the u-boot-qemu package. A kernel of a chosen size is that part
repeated, the last copy cut short, behind the probe code that starts it.

    code = distinct_code(folder)        # bytes, built once per folder
    kernel = fill(probe, code, size)
"""

import subprocess
from pathlib import Path

CROSS = "arm-none-eabi-"
LIBRARIES = "/usr/lib/arm-none-eabi/lib"
# The ARM-state library sets: (folder under LIBRARIES, flags that select the
# matching compiler-support library). The Thumb sets are left out.
ARM_SETS = [("", ["-marm"]),
            ("arm/v5te/softfp", ["-marm", "-march=armv5te+fp", "-mfloat-abi=softfp"])]
ARCHIVES = ["libc.a", "libm.a", "libstdc++.a"]
BOOT_LOADER = Path("/usr/lib/u-boot/qemu_arm/u-boot.bin")


def run(command):
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(" ".join(map(str, command)) + " failed:\n" + result.stdout + result.stderr)
    return result.stdout


def library_set(folder, subfolder, flags):
    """One library set linked whole at address 0 and flattened. Duplicate
    and missing symbols are let through: the program is never run, only its
    bytes are wanted."""
    libgcc = run([CROSS + "gcc", *flags, "-print-libgcc-file-name"]).strip()
    archives = [Path(LIBRARIES) / subfolder / name for name in ARCHIVES] + [Path(libgcc)]
    for archive in archives:
        if not archive.exists():
            raise RuntimeError(f"{archive} missing: run scripts/setup.sh")
    name = subfolder.replace("/", "-") or "default"
    elf, raw = folder / f"libs-{name}.elf", folder / f"libs-{name}.bin"
    run([CROSS + "ld", "-o", elf, "-Ttext=0", "-e", "0", "--defsym=__dso_handle=0",
         "--no-warn-rwx-segments", "--allow-multiple-definition",
         "--unresolved-symbols=ignore-all", "--noinhibit-exec", "--whole-archive", *archives])
    run([CROSS + "objcopy", "-O", "binary", elf, raw])
    return raw.read_bytes()


def distinct_code(folder):
    """The distinct part of the realistic kernel (about 4.2 MB)."""
    folder = Path(folder)
    cached = folder / "distinct.bin"
    if cached.exists():
        return cached.read_bytes()
    if not BOOT_LOADER.exists():
        raise RuntimeError(f"{BOOT_LOADER} missing: run scripts/setup.sh")
    parts = [library_set(folder, sub, flags) for sub, flags in ARM_SETS]
    parts.append(BOOT_LOADER.read_bytes())
    code = b"".join(parts)
    cached.write_bytes(code)
    return code


def fill(head, code, size):
    """head, then code repeated up to size bytes in all."""
    if len(head) > size:
        raise ValueError("the probe is larger than the kernel")
    room = size - len(head)
    copies = room // len(code) + 1
    return head + (code * copies)[:room]
