#!/usr/bin/env python3
"""Writes the payloads the driver tests carry, as the image carries its own:
an XZ stream (CRC32, ARM filter, LZMA2 with a 32 MiB dictionary) followed by
the 32-bit little-endian unpacked length.

  kernel.bin   the data packed
  good.bin     its payload
  corrupt.bin  the same payload with one bit of the block's CRC32 flipped
"""
import os
import struct
import subprocess
import sys


def kernel_like(size):
    """Deterministic words: branch-with-link instructions among filler."""
    words = []
    state = 777
    for i in range(size // 4):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        if i % 5 == 0:
            words.append(0xEB000000 | ((state >> 8) & 0xFFF))
        else:
            words.append(0xE1A00000 | ((state >> 20) & 0x3))
    return struct.pack(f"<{len(words)}I", *words)


def block_check_offset(stream):
    """The four bytes before the index, which the stream footer locates."""
    backward_size = struct.unpack_from("<I", stream, len(stream) - 8)[0]
    return len(stream) - 12 - (backward_size + 1) * 4 - 4


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    kernel = kernel_like(256 * 1024)
    stream = subprocess.run(
        ["xz", "--format=xz", "--check=crc32", "--arm", "--lzma2=preset=6,dict=32MiB", "--stdout"],
        input=kernel, stdout=subprocess.PIPE, check=True).stdout
    size_word = struct.pack("<I", len(kernel))
    corrupt = bytearray(stream)
    corrupt[block_check_offset(stream)] ^= 0x01
    for name, data in (("kernel.bin", kernel), ("good.bin", stream + size_word),
                       ("corrupt.bin", bytes(corrupt) + size_word)):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
