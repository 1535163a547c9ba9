"""Just enough of the 32-bit little-endian ELF format for the image tools:
sections, symbols, relocations and program headers."""

import struct

SHT_SYMTAB = 2
SHT_REL = 9
SHT_NOBITS = 8
SHF_ALLOC = 0x2
SHN_ABS = 0xFFF1
PT_LOAD = 1


class ElfError(Exception):
    pass


class Elf32:
    """A parsed ELF file: .sections (name, type, addr, offset, size, link,
    info), .symbols (name, value, size, info, shndx) and .segments."""

    def __init__(self, data):
        if data[:4] != b"\x7fELF":
            raise ElfError("not an ELF file")
        if data[4] != 1 or data[5] != 1:
            raise ElfError("not a 32-bit little-endian ELF file")
        self.data = data
        (self.type, self.machine, _, self.entry, phoff, shoff, _, _,
         phentsize, phnum, shentsize, shnum, shstrndx) = struct.unpack_from(
            "<HHIIIIIHHHHHH", data, 16)
        self.segments = []
        for i in range(phnum):
            p = struct.unpack_from("<IIIIIIII", data, phoff + i * phentsize)
            self.segments.append(dict(zip(
                ("type", "offset", "vaddr", "paddr", "filesz", "memsz", "flags", "align"), p)))
        raw = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize)
               for i in range(shnum)]
        names = raw[shstrndx] if shnum else None
        self.sections = []
        for s in raw:
            name = self._string(names[4], s[0]) if names else ""
            self.sections.append(dict(name=name, type=s[1], flags=s[2], addr=s[3],
                                      offset=s[4], size=s[5], link=s[6], info=s[7],
                                      entsize=s[9]))
        self.symbols = []
        for sec in self.sections:
            if sec["type"] == SHT_SYMTAB:
                strtab = self.sections[sec["link"]]["offset"]
                for off in range(sec["offset"], sec["offset"] + sec["size"], 16):
                    name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", data, off)
                    self.symbols.append(dict(name=self._string(strtab, name), value=value,
                                             size=size, info=info, shndx=shndx))
                break

    def _string(self, table_offset, index):
        end = self.data.index(b"\0", table_offset + index)
        return self.data[table_offset + index:end].decode("ascii", "replace")

    def symbol(self, name):
        for s in self.symbols:
            if s["name"] == name:
                return s
        raise ElfError(f"symbol {name} not found")

    def relocations(self):
        """Yields (target section name, offset, type, symbol) for every REL entry."""
        for sec in self.sections:
            if sec["type"] != SHT_REL:
                continue
            target = self.sections[sec["info"]]["name"]
            for off in range(sec["offset"], sec["offset"] + sec["size"], 8):
                r_offset, r_info = struct.unpack_from("<II", self.data, off)
                sym_index = r_info >> 8
                sym = self.symbols[sym_index] if sym_index < len(self.symbols) else None
                yield target, r_offset, r_info & 0xFF, sym
