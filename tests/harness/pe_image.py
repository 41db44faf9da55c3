"""A reader of the PE headers, imports and resources of a Windows image,
with the struct module only. It reads what the checks of the built installer
need and rejects anything that does not fit inside the file.
"""
import struct

MACHINE_I386 = 0x14C
MACHINE_AMD64 = 0x8664
MAGIC_PE32 = 0x10B
MAGIC_PE32_PLUS = 0x20B
SUBSYSTEM_GUI = 2
SUBSYSTEM_CUI = 3
FILE_32BIT_MACHINE = 0x0100
DIR_IMPORT, DIR_RESOURCE, DIR_DELAY_IMPORT = 1, 2, 13
RT_VERSION, RT_MANIFEST = 16, 24


class PeError(Exception):
    pass


class Section:
    def __init__(self, name, virtual_size, rva, raw_size, raw_offset):
        self.name = name
        self.virtual_size = virtual_size
        self.rva = rva
        self.raw_size = raw_size
        self.raw_offset = raw_offset


class PeImage:
    def __init__(self, data, allow_pe32_plus=False):
        """Reads a PE32 image; a PE32+ (64-bit) one only with allow_pe32_plus."""
        self.data = data
        if self._u16(0) != 0x5A4D:
            raise PeError("no MZ header")
        pe = self._u32(0x3C)
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        (self.machine, count, _, _, _, optional_size,
         self.characteristics) = self._unpack("<HHIIIHH", pe + 4)
        opt = pe + 24
        self.magic = self._u16(opt)
        if self.magic != MAGIC_PE32 and not (allow_pe32_plus and self.magic == MAGIC_PE32_PLUS):
            raise PeError(f"not a PE32 image (magic 0x{self.magic:x})")
        # PE32+ has an 8-byte image base and four 8-byte stack and heap sizes,
        # which move the data directories 16 bytes further.
        dirs_at = opt + (108 if self.magic == MAGIC_PE32_PLUS else 92)
        self.os_version = (self._u16(opt + 40), self._u16(opt + 42))
        self.subsystem_version = (self._u16(opt + 48), self._u16(opt + 50))
        self.subsystem = self._u16(opt + 68)
        self.dll_characteristics = self._u16(opt + 70)
        directories = self._u32(dirs_at)
        self.directories = [self._unpack("<II", dirs_at + 4 + 8 * i) for i in range(min(directories, 16))]
        self.sections = []
        table = opt + optional_size
        for i in range(count):
            name, vsize, rva, rsize, roff = self._unpack("<8sIIII", table + 40 * i)
            self.sections.append(Section(name.rstrip(b"\0").decode("latin-1"), vsize, rva, rsize, roff))

    # --- raw access, bounded by the file

    def _unpack(self, fmt, offset):
        size = struct.calcsize(fmt)
        if offset < 0 or offset + size > len(self.data):
            raise PeError(f"read past the end of the file at 0x{offset:x}")
        return struct.unpack_from(fmt, self.data, offset)

    def _u16(self, offset):
        return self._unpack("<H", offset)[0]

    def _u32(self, offset):
        return self._unpack("<I", offset)[0]

    def offset_of(self, rva):
        for s in self.sections:
            if s.rva <= rva < s.rva + max(s.virtual_size, s.raw_size):
                if rva - s.rva >= s.raw_size:
                    raise PeError(f"rva 0x{rva:x} lies in uninitialised data")
                return s.raw_offset + (rva - s.rva)
        raise PeError(f"rva 0x{rva:x} lies in no section")

    def c_string(self, rva):
        start = self.offset_of(rva)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise PeError("unterminated name")
        return self.data[start:end].decode("latin-1")

    def bytes_at(self, rva, size):
        start = self.offset_of(rva)
        if start + size > len(self.data):
            raise PeError("data past the end of the file")
        return self.data[start:start + size]

    # --- imports

    def _directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def imported_dlls(self):
        """Names of the DLLs in the import table, in table order."""
        rva, size = self._directory(DIR_IMPORT)
        names = []
        if rva == 0:
            return names
        offset = self.offset_of(rva)
        while True:
            lookup, _, _, name, thunks = self._unpack("<IIIII", offset)
            if (lookup, name, thunks) == (0, 0, 0):
                return names
            names.append(self.c_string(name))
            offset += 20

    def delay_imported_dlls(self):
        rva, _ = self._directory(DIR_DELAY_IMPORT)
        names = []
        if rva == 0:
            return names
        offset = self.offset_of(rva)
        while True:
            attributes, name = self._unpack("<II", offset)
            if name == 0:
                return names
            # Version 1 descriptors (attribute bit 0) hold RVAs, older ones VAs.
            names.append(self.c_string(name if attributes & 1 else name - self.image_base()))
            offset += 32

    def image_base(self):
        pe = self._u32(0x3C)
        if self.magic == MAGIC_PE32_PLUS:
            return self._unpack("<Q", pe + 24 + 24)[0]
        return self._u32(pe + 24 + 28)

    # --- resources

    def resources(self):
        """Every resource as ((type, name, language), bytes); type and name are
        ints for numeric ids, str for names."""
        rva, _ = self._directory(DIR_RESOURCE)
        if rva == 0:
            return []
        base = self.offset_of(rva)
        found = []

        def entries(table):
            named, numbered = self._unpack("<HH", table + 12)
            for i in range(named + numbered):
                ident, target = self._unpack("<II", table + 16 + 8 * i)
                if ident & 0x80000000:
                    at = base + (ident & 0x7FFFFFFF)
                    length = self._u16(at)
                    key = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                else:
                    key = ident
                yield key, target

        def walk(table, path, depth):
            if depth > 3:
                raise PeError("resource tree too deep")
            for key, target in entries(table):
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), path + (key,), depth + 1)
                else:
                    data_rva, size, _, _ = self._unpack("<IIII", base + target)
                    found.append((path + (key,), self.bytes_at(data_rva, size)))

        walk(base, (), 1)
        return found

    def resources_of_type(self, kind):
        return [(key, data) for key, data in self.resources() if key[0] == kind]


def load(path):
    with open(path, "rb") as f:
        return PeImage(f.read())
