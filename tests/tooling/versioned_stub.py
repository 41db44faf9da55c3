"""A stand-in installer stub with a version resource: the smallest PE32 image
whose resource section holds a VS_VERSIONINFO block with the given
ProductVersion, followed by filler bytes. The release tool names a set and
its deltas after that version."""
import random
import struct


def _node(key, value=b"", children=(), text=False):
    key_bytes = key.encode("utf-16-le") + b"\0\0"
    body = key_bytes + b"\0" * ((-(6 + len(key_bytes))) % 4) + value
    for child in children:
        body += b"\0" * ((-(6 + len(body))) % 4) + child
    value_length = len(value) // 2 if text else len(value)
    return struct.pack("<HHH", 6 + len(body), value_length, 1 if text else 0) + body


def version_block(version):
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, 0, 0, 0, 0, 0x3F, 0, 4, 1, 0, 0, 0)
    text = version.encode("utf-16-le") + b"\0\0"
    strings = _node("StringFileInfo", children=[
        _node("040904b0", children=[
            _node("ProductName", "QuarnelBeta\0".encode("utf-16-le"), text=True),
            _node("ProductVersion", text, text=True)])])
    translation = _node("VarFileInfo", children=[_node("Translation", struct.pack("<HH", 0x409, 0x4B0))])
    return _node("VS_VERSION_INFO", fixed, [strings, translation])


def versioned_stub(version, filler=6000, seed=3):
    block = version_block(version)
    rva = 0x1000
    # Type 16 (version), name 1, language 0x409, then the data entry and data.
    rsrc = struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 16, 0x80000000 | 0x18)
    rsrc += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 1, 0x80000000 | 0x30)
    rsrc += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 0x409, 0x48)
    rsrc += struct.pack("<IIII", rva + 0x58, len(block), 0, 0)
    rsrc += block
    raw = rsrc + b"\0" * ((-len(rsrc)) % 0x200)
    dos = b"MZ" + b"\0" * 58 + struct.pack("<I", 0x40)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 224, 0x0102)
    optional = bytearray(224)
    struct.pack_into("<H", optional, 0, 0x10B)
    struct.pack_into("<I", optional, 92, 16)
    struct.pack_into("<II", optional, 96 + 8 * 2, rva, len(rsrc))
    section = struct.pack("<8sIIIIIIHHI", b".rsrc", len(rsrc), rva, len(raw), 0x200, 0, 0, 0, 0, 0x40000040)
    headers = dos + coff + bytes(optional) + section
    image = headers + b"\0" * (0x200 - len(headers)) + raw
    rng = random.Random(seed)
    return image + bytes(rng.randrange(256) for _ in range(filler))
