"""Builds an image around a kernel: compresses the kernel into the payload,
links the kit (the image's objects and linker script) around it, checks the
link against the image's rules and writes the flat file."""

import os
import shutil
import struct
import subprocess
import tempfile

from elf32 import Elf32, ElfError, SHF_ALLOC, SHN_ABS, SHT_NOBITS

CROSS = "arm-none-eabi-"
# xz options of the payload: one stream, one block, CRC32, the ARM
# branch-call filter, LZMA2 with a 32 MiB dictionary. "preset" must come
# before "dict", or the preset resets the dictionary size.
XZ_COMMAND = ["xz", "--format=xz", "--check=crc32", "--threads=1", "--arm",
              "--lzma2=preset=6,dict=32MiB", "--stdout"]
ADDRESS_TABLE_ENTRIES = 10
# The zero-initialised data: the six unpacking variables and the CRC32 table.
ZERO_DATA_SIZE = 6 * 4 + 1024

# Relocation types that store an absolute address.
ABSOLUTE_TYPES = {2: "R_ARM_ABS32", 5: "R_ARM_ABS16", 6: "R_ARM_ABS12", 8: "R_ARM_ABS8",
                  38: "R_ARM_TARGET1", 43: "R_ARM_MOVW_ABS_NC", 44: "R_ARM_MOVT_ABS",
                  55: "R_ARM_ABS32_NOI"}
# The non-position-independent ARM veneer: LDR PC, [PC, #-4] and an address.
ABSOLUTE_VENEER_WORD = 0xE51FF004


class BuildError(Exception):
    pass


def read_kernel(path, zero_data_size):
    """Returns (raw kernel bytes, zero-initialised size). An ELF kernel is
    converted to its raw load image (as objcopy -O binary makes it); its
    zero-initialised size is the memory its allocated sections take beyond
    the end of their file contents."""
    with open(path, "rb") as f:
        data = f.read()
    if not data:
        raise BuildError(f"{path}: the kernel is empty")
    if data[:4] != b"\x7fELF":
        return data, zero_data_size or 0
    try:
        elf = Elf32(data)
    except ElfError as e:
        raise BuildError(f"{path}: {e}")
    allocated = [s for s in elf.sections if s["flags"] & SHF_ALLOC and s["size"]]
    contents = [s for s in allocated if s["type"] != SHT_NOBITS]
    if not contents:
        raise BuildError(f"{path}: the ELF kernel has no allocated contents")
    file_end = max(s["addr"] + s["size"] for s in contents)
    mem_end = max(s["addr"] + s["size"] for s in allocated)
    measured = max(mem_end - file_end, 0)
    if zero_data_size is not None and zero_data_size != measured:
        raise BuildError(f"{path}: --zero-data-size {zero_data_size:#x} contradicts the "
                         f"ELF's zero-initialised size {measured:#x}")
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "kernel.bin")
        run([CROSS + "objcopy", "-O", "binary", path, raw])
        with open(raw, "rb") as f:
            return f.read(), measured


def compress(kernel):
    result = subprocess.run(XZ_COMMAND, input=kernel, capture_output=True)
    if result.returncode != 0:
        raise BuildError("xz failed: " + result.stderr.decode(errors="replace"))
    return result.stdout


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise BuildError(" ".join(command) + " failed:\n" + result.stdout + result.stderr)
    return result.stdout


def check_link(elf_path):
    """The image's rules that only the link can show. Returns a list of faults."""
    with open(elf_path, "rb") as f:
        elf = Elf32(f.read())
    faults = []
    sym = {s["name"]: s["value"] for s in elf.symbols if s["name"]}
    table = (sym["address_table_start"], sym["address_table_end"])
    link = (sym["link_table"], sym["link_table"] + 20)
    entries = (table[1] - table[0]) // 4
    if entries != ADDRESS_TABLE_ENTRIES:
        faults.append(f"address_table holds {entries} entries, expected "
                      f"{ADDRESS_TABLE_ENTRIES}: code outside the unpacking group "
                      f"reaches data through the global offset table, or the "
                      f"unpacking code's variables changed")
    zero_size = sym["zero_data_end"] - sym["zero_data_start"]
    if zero_size != ZERO_DATA_SIZE:
        faults.append(f"the zero-initialised data holds {zero_size:#x} bytes, expected "
                      f"{ZERO_DATA_SIZE:#x}: only the unpacking variables may live there "
                      f"(the entry code clears it after the stub has run)")
    for section, offset, rtype, s in elf.relocations():
        # Debug information is not part of the flat file.
        if section.startswith(".debug"):
            continue
        if rtype not in ABSOLUTE_TYPES or (s is not None and s["shndx"] == SHN_ABS):
            continue
        if table[0] <= offset < table[1] or link[0] <= offset < link[1]:
            continue
        name = s["name"] if s and s["name"] else "a section"
        faults.append(f"absolute address of {name} at {offset:#x} in {section} "
                      f"({ABSOLUTE_TYPES[rtype]}): only address_table and link_table "
                      f"may hold absolute addresses")
    for s in elf.symbols:
        if s["name"] == "$t" or s["name"].startswith("$t."):
            faults.append(f"Thumb code at {s['value']:#x}: the image is A32 only")
            break
    text = next(sec for sec in elf.sections if sec["name"] == ".text")
    for s in elf.symbols:
        if s["name"].endswith("_veneer"):
            off = text["offset"] + s["value"] - text["addr"]
            word = struct.unpack_from("<I", elf.data, off)[0]
            if word == ABSOLUTE_VENEER_WORD:
                faults.append(f"veneer {s['name']} jumps through an absolute address")
    for name in ("boot_entry", "uefi_image_entry"):
        if sym.get(name, 1) & 1:
            faults.append(f"{name} is not an even (ARM state) address")
    return faults


def build_image(kernel_path, out_path, kit, zero_data_size=None, keep_elf=False):
    """Builds out_path from the kernel; returns the path of the linked ELF
    when keep_elf is set (it is written beside out_path), else None."""
    if zero_data_size is not None and not 0 <= zero_data_size <= 0xFFFFFFFF:
        raise BuildError(f"--zero-data-size {zero_data_size}: must be 0 to 0xffffffff "
                         f"(the trailing table holds it in 32 bits)")
    kernel, zero_size = read_kernel(kernel_path, zero_data_size)
    if len(kernel) >= 1 << 32:
        raise BuildError("the kernel does not fit a 32-bit size word")
    for part in ("liborvik.a", "image.ld", "libgcc.a"):
        if not os.path.exists(os.path.join(kit, part)):
            raise BuildError(f"{kit}/{part} missing: build the kit with cmake first")
    payload = compress(kernel) + struct.pack("<I", len(kernel))
    with tempfile.TemporaryDirectory() as tmp:
        payload_bin = os.path.join(tmp, "payload.bin")
        with open(payload_bin, "wb") as f:
            f.write(payload)
        payload_s = os.path.join(tmp, "payload.S")
        with open(payload_s, "w") as f:
            f.write('\t.section .image.payload, "a", %progbits\n'
                    f'\t.incbin "{payload_bin}"\n')
        payload_o = os.path.join(tmp, "payload.o")
        run([CROSS + "as", "-o", payload_o, payload_s])
        elf = os.path.join(tmp, "image.elf")
        run([CROSS + "ld", "-T", os.path.join(kit, "image.ld"), "-static", "-nostdlib",
             "--emit-relocs", "--fix-v4bx", "--pic-veneer", "--gc-sections",
             "--no-warn-rwx-segments", f"--defsym=KERNEL_ZERO_DATA_SIZE={zero_size}",
             "-o", elf, payload_o, "--whole-archive", os.path.join(kit, "liborvik.a"),
             "--no-whole-archive", os.path.join(kit, "libgcc.a")])
        faults = check_link(elf)
        if faults:
            raise BuildError("the linked image breaks the image's rules:\n  " +
                             "\n  ".join(faults))
        tmp_out = os.path.join(tmp, "image.bin")
        run([CROSS + "objcopy", "-O", "binary", elf, tmp_out])
        shutil.copyfile(tmp_out, out_path)
        if keep_elf:
            kept = out_path + ".elf"
            shutil.copyfile(elf, kept)
            return kept
    return None
