"""Reads an image file, prints every header field and layout fact, and checks
them against the image's layout rules. Nothing here trusts one field to
check another without saying so: each fault gets its own message."""

import lzma
import struct

ENTRY_WORD = 0xE2255A4D
NOP = 0xE1A00000
BOOT_MAGIC = 0x016F2818
BYTE_ORDER_WORD = 0x04030201
TABLE_MARKER = 0x45454545
PE_OFFSET = 0x40
HEADERS_SIZE = 0x1000
SECTION_ALIGNMENT = 0x1000
FILE_ALIGNMENT = 0x200
KERNEL_OFFSET = 0x8000
HEAP_SIZE = 0x10000
STACK_SIZE = 0x1000
XZ_MAGIC = b"\xfd7zXZ\x00"
XZ_FOOTER_MAGIC = b"YZ"
CHECK_CRC32 = 0x01
FILTER_ARM = 0x07
FILTER_LZMA2 = 0x21
DICT_32MIB = 0x1A
BLOCK_HAS_COMPRESSED_SIZE = 0x40
BLOCK_HAS_UNCOMPRESSED_SIZE = 0x80
CRC32_SIZE = 4


class NotAnImage(Exception):
    pass


class Report:
    """Collects the facts printed and the faults found."""

    def __init__(self):
        self.lines = []
        self.faults = []
        self.values = {}

    def fact(self, key, value, text=None):
        self.values[key] = value
        shown = f"{value:#x}" if isinstance(value, int) else str(value)
        self.lines.append(f"{key:<28} {shown}" + (f"  ({text})" if text else ""))

    def expect(self, ok, fault):
        if not ok:
            self.faults.append(fault)
        return ok


def u32(data, off):
    return struct.unpack_from("<I", data, off)[0]


def u16(data, off):
    return struct.unpack_from("<H", data, off)[0]


def xz_multibyte(data, pos):
    """Reads an XZ variable-length integer; returns (value, next position)."""
    value = 0
    for i in range(9):
        byte = data[pos + i]
        value |= (byte & 0x7F) << (7 * i)
        if not byte & 0x80:
            return value, pos + i + 1
    raise ValueError("malformed variable-length integer")


def check_entry_and_boot_header(data, r):
    words = [u32(data, 4 * i) for i in range(9)]
    r.expect(words[0] == ENTRY_WORD and words[1] == ENTRY_WORD,
             "entry words: offsets 0x0 and 0x4 must both hold 0xe2255a4d")
    r.expect(all(w == NOP for w in words[2:8]), "entry words: 0x8 to 0x1c must be six NOPs")
    branch = words[8]
    target = None
    if (branch & 0xFF000000) == 0xEA000000:
        offset = branch & 0x00FFFFFF
        if offset & 0x800000:
            offset -= 1 << 24
        target = 0x20 + 8 + 4 * offset
    r.fact("entry branch target", target if target is not None else "not a branch")
    r.expect(target == HEADERS_SIZE, "entry words: 0x20 must branch to the entry code at 0x1000")
    magic, start, end, order, marker, table = struct.unpack_from("<6I", data, 0x24)
    r.fact("boot_magic", magic)
    r.fact("image_start", start)
    r.fact("image_end", end, "file size")
    r.fact("byte_order_word", order)
    r.fact("table_marker", marker)
    r.fact("table_offset", table)
    r.fact("e_lfanew", u32(data, 0x3C))
    r.expect(start == 0, "boot header: image_start must be 0 (position independent)")
    r.expect(end == len(data), f"boot header: image_end {end:#x} is not the file size {len(data):#x}")
    r.expect(order == BYTE_ORDER_WORD, "boot header: byte_order_word must be 0x04030201")
    r.expect(marker == TABLE_MARKER, "boot header: table_marker must be 0x45454545")
    r.expect(u32(data, 0x3C) == PE_OFFSET, "boot header: the PE header offset at 0x3c must be 0x40")
    return table


def check_pe(data, r):
    """Returns (data section start, file part, virtual size, entry point)."""
    if data[PE_OFFSET:PE_OFFSET + 4] != b"PE\0\0":
        r.expect(False, "PE/COFF: no PE signature at 0x40")
        return None
    coff = PE_OFFSET + 4
    machine, sections, _, _, _, opt_size, chars = struct.unpack_from("<HHIIIHH", data, coff)
    r.fact("Machine", machine)
    r.fact("NumberOfSections", sections)
    r.fact("SizeOfOptionalHeader", opt_size)
    r.fact("Characteristics", chars)
    r.expect(machine == 0x01C2, "PE/COFF: Machine must be 0x01c2")
    r.expect(sections == 2, "PE/COFF: the image must have two sections")
    r.expect(opt_size == 0x90, "PE/COFF: SizeOfOptionalHeader must be 0x90")
    r.expect(chars == 0x0306, "PE/COFF: Characteristics must be 0x0306")
    opt = coff + 20
    fields = dict(zip(
        ("Magic", "LinkerVersion", "SizeOfCode", "SizeOfInitializedData",
         "SizeOfUninitializedData", "AddressOfEntryPoint", "BaseOfCode", "BaseOfData",
         "ImageBase", "SectionAlignment", "FileAlignment", "OSVersion", "ImageVersion",
         "SubsystemVersion", "Win32VersionValue", "SizeOfImage", "SizeOfHeaders",
         "CheckSum", "Subsystem", "DllCharacteristics", "StackReserve", "StackCommit",
         "HeapReserve", "HeapCommit", "LoaderFlags", "NumberOfRvaAndSizes"),
        struct.unpack_from("<HHIIIIIIIIIIIIIIIIHHIIIIII", data, opt)))
    for key, value in fields.items():
        r.fact(key, value)
    fixed = {"Magic": 0x010B, "SizeOfUninitializedData": 0, "BaseOfCode": HEADERS_SIZE,
             "ImageBase": 0, "SectionAlignment": SECTION_ALIGNMENT,
             "FileAlignment": FILE_ALIGNMENT, "SizeOfHeaders": HEADERS_SIZE, "CheckSum": 0,
             "Subsystem": 10, "DllCharacteristics": 0, "NumberOfRvaAndSizes": 6,
             "LoaderFlags": 0, "StackReserve": 0, "StackCommit": 0, "HeapReserve": 0,
             "HeapCommit": 0}
    for key, value in fixed.items():
        r.expect(fields[key] == value, f"PE/COFF: {key} is {fields[key]:#x}, must be {value:#x}")
    directories = opt + 0x60
    r.expect(data[directories:directories + 48] == bytes(48),
             "PE/COFF: the six data directories must be empty (no imports, no relocations)")
    table = directories + 48
    parsed = []
    for i in range(2):
        name = data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode("ascii", "replace")
        vsize, va, raw_size, raw_ptr, _, _, _, _, flags = struct.unpack_from(
            "<IIIIIIHHI", data, table + 40 * i + 8)
        parsed.append((name, vsize, va, raw_size, raw_ptr, flags))
        r.fact(f"section {name}", f"VirtualSize {vsize:#x} VirtualAddress {va:#x} "
               f"SizeOfRawData {raw_size:#x} PointerToRawData {raw_ptr:#x} flags {flags:#x}")
    (tname, tvsize, tva, traw, tptr, tflags), (dname, dvsize, dva, draw, dptr, dflags) = parsed
    r.expect(tname == ".text" and dname == ".data", "PE/COFF: the sections must be .text and .data")
    r.expect(tva == tptr == HEADERS_SIZE, ".text must start at 0x1000 in the file and in memory")
    r.expect(tvsize == traw == fields["SizeOfCode"] == dva - HEADERS_SIZE,
             "PE/COFF: .text's sizes and SizeOfCode must all reach the data section")
    r.expect(tflags == 0x60000020, ".text's characteristics must be 0x60000020")
    r.expect(dva == dptr == fields["BaseOfData"], ".data's address, file offset and BaseOfData must agree")
    r.expect(dva % SECTION_ALIGNMENT == 0, ".data must start on a 0x1000 boundary")
    r.expect(draw % FILE_ALIGNMENT == 0, ".data's SizeOfRawData must be a multiple of 0x200")
    r.expect(dptr + draw == len(data), "the file must end with .data's file part")
    r.expect(dflags == 0xC0000040, ".data's characteristics must be 0xc0000040")
    r.expect(dvsize == fields["SizeOfInitializedData"],
             "PE/COFF: SizeOfInitializedData must equal .data's VirtualSize")
    r.expect(dvsize % FILE_ALIGNMENT == 0, ".data's VirtualSize must be a multiple of 0x200")
    r.expect(fields["SizeOfImage"] == dva + dvsize,
             "PE/COFF: SizeOfImage must be the data section's end")
    entry = fields["AddressOfEntryPoint"]
    r.expect(HEADERS_SIZE <= entry < dva and entry % 4 == 0,
             "PE/COFF: the entry point must be ARM code inside .text")
    r.expect(u32(data, table + 80) == NOP and u32(data, table + 84) == NOP,
             "filler: two NOP words must follow the section table")
    return dva, draw, dvsize, entry


def check_trailing_table(data, table_offset, r):
    """Walks the records; returns the size record's fields or None."""
    if not r.expect(table_offset % 4 == 0 and HEADERS_SIZE < table_offset <= len(data) - 4,
                    f"trailing table: table_offset {table_offset:#x} does not point into the code region"):
        return None
    pos, size_record = table_offset, None
    invalid = f"trailing table: no valid table at table_offset {table_offset:#x}: "
    while True:
        if pos + 4 > len(data):
            r.expect(False, invalid + "it runs past the end of the file without its end marker")
            return None
        words = u32(data, pos)
        if words == 0:
            break
        if words < 2 or pos + 4 * words > len(data):
            r.expect(False, invalid + f"the record at {pos:#x} has an impossible length {words}")
            return None
        tag = data[pos + 4:pos + 8]
        if tag == b"KLSZ":
            size_record = struct.unpack_from("<6I", data, pos) if words == 6 else None
            r.expect(words == 6, f"trailing table: the size record has {words} words, must be 6")
        pos += 4 * words
    if not r.expect(size_record is not None, invalid + "it holds no KLSZ size record"):
        return None
    _, _, size_word_offset, zero_size, kernel_offset, heap_size = size_record
    r.fact("size_word_offset", size_word_offset)
    r.fact("kernel_zero_data_size", zero_size)
    r.fact("kernel_offset", kernel_offset)
    r.fact("heap_size", heap_size)
    r.expect(kernel_offset == KERNEL_OFFSET, "trailing table: kernel_offset must be 0x8000")
    r.expect(heap_size == HEAP_SIZE, "trailing table: heap_size must be 0x10000")
    r.fact("trailing table end", pos + 4)
    return size_word_offset, pos + 4


def check_payload(data, size_word_offset, table_end, data_start, r, decode=True):
    """Finds the XZ stream that ends at the size word and checks its framing,
    its filters and that it unpacks to exactly the size word's value."""
    if not r.expect(table_end + 36 <= size_word_offset <= data_start - 4,
                    f"payload: size_word_offset {size_word_offset:#x} lies outside the "
                    f"stretch between the trailing table and the data section"):
        return
    size_word = u32(data, size_word_offset)
    r.fact("unpacked_size_word", size_word, f"{size_word} bytes")
    r.expect(data[size_word_offset + 4:data_start] == bytes(data_start - size_word_offset - 4),
             "payload: the bytes between the size word and the data section must be zero")
    footer = size_word_offset - 12
    if not r.expect(data[footer + 10:footer + 12] == XZ_FOOTER_MAGIC,
                    "payload: no XZ stream footer ends at the size word (truncated or misplaced stream)"):
        return
    backward = (u32(data, footer + 4) + 1) * 4
    index = footer - backward
    if not r.expect(index > table_end and data[index] == 0,
                    "payload: the stream footer's index size points outside the payload"):
        return
    try:
        records, pos = xz_multibyte(data, index + 1)
        blocks = []
        for _ in range(records):
            unpadded, pos = xz_multibyte(data, pos)
            uncompressed, pos = xz_multibyte(data, pos)
            blocks.append((unpadded, uncompressed))
    except (ValueError, IndexError):
        r.expect(False, "payload: the stream's index is malformed")
        return
    r.expect(len(blocks) == 1, f"payload: the stream holds {len(blocks)} blocks, must hold one")
    total = sum(u for _, u in blocks)
    r.fact("index total", total, "bytes unpacked, all blocks")
    start = index - sum((u + 3) & ~3 for u, _ in blocks) - 12
    r.fact("payload start", start)
    r.fact("payload length", size_word_offset - start, "the XZ stream")
    if not r.expect(start >= table_end and data[start:start + 6] == XZ_MAGIC,
                    "payload: no XZ stream header where the index says the stream begins"):
        return
    r.expect(data[start + 6:start + 8] == bytes([0, CHECK_CRC32]),
             "payload: the stream's integrity check must be CRC32")
    r.expect(data[start + 6:start + 8] == data[footer + 8:footer + 10],
             "payload: the stream header's and footer's flags differ")
    block = start + 12
    header_size = (data[block] + 1) * 4
    flags = data[block + 1]
    pos = block + 2
    try:
        # The optional sizes (xz writes them when it compresses with several
        # threads) come before the filter flags; they must agree with the
        # index's record of the block.
        if flags & BLOCK_HAS_COMPRESSED_SIZE:
            compressed, pos = xz_multibyte(data, pos)
            r.fact("block compressed size", compressed)
            if blocks:
                r.expect(compressed == blocks[0][0] - header_size - CRC32_SIZE,
                         "payload: the block header's compressed size disagrees with the index")
        if flags & BLOCK_HAS_UNCOMPRESSED_SIZE:
            uncompressed, pos = xz_multibyte(data, pos)
            r.fact("block uncompressed size", uncompressed)
            if blocks:
                r.expect(uncompressed == blocks[0][1],
                         "payload: the block header's uncompressed size disagrees with the index")
    except (ValueError, IndexError):
        r.expect(False, "payload: the block header is malformed")
        return
    filters = list(data[pos:pos + 5])
    r.fact("block filters", " ".join(f"{b:02x}" for b in filters))
    r.expect((flags & 3) + 1 == 2 and filters[0] == FILTER_ARM and filters[1] == 0,
             "payload: the first filter must be the ARM branch-call filter without properties")
    r.expect(filters[2] == FILTER_LZMA2 and filters[3] == 1 and filters[4] == DICT_32MIB,
             "payload: the second filter must be LZMA2 with a 32 MiB dictionary (0x1a)")
    r.expect(pos + 5 <= block + header_size - CRC32_SIZE,
             "payload: the block's filter flags run past its header")
    if blocks:
        r.expect(total == size_word,
                 f"payload: the stream's index says {total} bytes, the size word {size_word}")
    if not decode:
        return
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)
    try:
        unpacked = decoder.decompress(data[start:size_word_offset])
    except lzma.LZMAError as e:
        r.expect(False, f"payload: the stream does not decode: {e}")
        return
    r.expect(decoder.eof and not decoder.unused_data,
             "payload: the stream does not end exactly at the size word")
    r.expect(len(unpacked) == size_word,
             f"payload: the stream unpacks to {len(unpacked)} bytes, the size word says {size_word}")


def find_link_table(data, data_start):
    """The entry code's link table is the word that holds its own offset,
    followed by the bounds of the zero data and of address_table."""
    for off in range(HEADERS_SIZE, min(data_start, HEADERS_SIZE + 0x400), 4):
        if u32(data, off) == off and u32(data, off + 12) == data_start:
            return off, struct.unpack_from("<5I", data, off)
    return None


def check_data_section(data, data_start, raw_size, virtual_size, r):
    found = find_link_table(data, data_start)
    if not r.expect(found is not None, "entry code: no link_table found in the first 1 KiB of code"):
        return
    off, (_, zero_start, zero_end, table_start, table_end) = found
    r.fact("link_table", off)
    r.fact("zero_data_start", zero_start)
    r.fact("zero_data_end", zero_end)
    r.fact("address_table_start", table_start)
    r.fact("address_table_end", table_end)
    stack_top = ((zero_end + 7) & ~7) + STACK_SIZE
    r.fact("stack_top", stack_top)
    r.fact("heap end", stack_top + HEAP_SIZE)
    r.expect(zero_start == data_start + raw_size, "zero-initialised data must begin at the file's end")
    r.expect(table_end - table_start == 40, "address_table must hold ten entries")
    extent = data_start + virtual_size
    for i in range((table_end - table_start) // 4):
        entry = u32(data, table_start + 4 * i)
        r.expect(entry < stack_top + HEAP_SIZE,
                 f"address_table entry {i} ({entry:#x}) points outside the image")
    r.expect(extent >= stack_top + HEAP_SIZE,
             "SizeOfImage must cover the zero-initialised data, the stack and the heap")


def inspect(data, decode=True):
    """Checks one image; returns a Report. Raises NotAnImage for input that
    is not one at all."""
    if len(data) < HEADERS_SIZE + 0x40:
        raise NotAnImage(f"too short for an image ({len(data)} bytes)")
    if data[:2] != b"MZ" or u32(data, 0x24) != BOOT_MAGIC:
        if data[:2] == b"MZ":
            raise NotAnImage("boot magic 0x016f2818 missing at 0x24 (a PE file, but not a boot image)")
        raise NotAnImage("no MZ signature at 0 and no boot magic at 0x24")
    r = Report()
    table_offset = check_entry_and_boot_header(data, r)
    pe = check_pe(data, r)
    if pe is None:
        return r
    data_start, raw_size, virtual_size, _ = pe
    if not r.expect(data_start + raw_size == len(data), "the file is truncated or has trailing bytes"):
        return r
    trailing = check_trailing_table(data, table_offset, r)
    if trailing is not None:
        check_payload(data, trailing[0], trailing[1], data_start, r, decode)
    check_data_section(data, data_start, raw_size, virtual_size, r)
    return r
