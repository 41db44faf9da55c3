"""Seeds for fuzz_pe_delta_patch: small PE32 and PE32+ images with calls,
jumps, a RIP-relative load and a relocation table, each followed by a
"QNPEREF1" patch that maps the image and copies it unchanged."""
import os
import struct
import sys


def varint(v):
    out = bytearray()
    while True:
        byte = v & 0x7F
        v >>= 7
        if v:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def zigzag(v):
    return (v << 1) if v >= 0 else ((-v) << 1) - 1


def image(wide):
    base = 0x180000000 if wide else 0x10000000
    text_rva, data_rva, reloc_rva = 0x1000, 0x2000, 0x3000
    code = bytearray()
    code += b"\xe8" + struct.pack("<i", 0x20 - 5)          # call forward
    code += b"\x0f\x85" + struct.pack("<i", -11)            # jne back to the start
    if wide:
        code += b"\x48\x8d\x05" + struct.pack("<i", data_rva - (text_rva + len(code) + 7))
        reloc_at = text_rva + len(code) + 2
        code += b"\x48\xb8" + struct.pack("<Q", base + data_rva)
    else:
        reloc_at = text_rva + len(code) + 1
        code += b"\xa1" + struct.pack("<I", base + data_rva)
    code += b"\x90" * (0x40 - len(code))
    data = struct.pack("<Q" if wide else "<I", base + text_rva) + b"\x00" * 8
    entries = [((10 if wide else 3) << 12) | (reloc_at & 0xFFF), (10 if wide else 3) << 12 | 0]
    reloc = struct.pack("<II", text_rva, 8 + 2 * len(entries)) + b"".join(struct.pack("<H", e) for e in entries)
    sections = [(b".text", code, text_rva, 0x60000020), (b".data", data, data_rva, 0xC0000040),
                (b".reloc", reloc, reloc_rva, 0x42000040)]
    optional_size = 240 if wide else 224
    headers = bytearray(0x200)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    headers[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 0x44, 0x8664 if wide else 0x14C, 3, 0, 0, 0, optional_size, 0)
    opt = 0x58
    struct.pack_into("<H", headers, opt, 0x20B if wide else 0x10B)
    if wide:
        struct.pack_into("<Q", headers, opt + 24, base)
    else:
        struct.pack_into("<I", headers, opt + 28, base)
    struct.pack_into("<II", headers, opt + 32, 0x1000, 0x200)
    struct.pack_into("<II", headers, opt + 56, 0x4000, 0x200)
    dirs = opt + (108 if wide else 92)
    struct.pack_into("<I", headers, dirs, 16)
    struct.pack_into("<II", headers, dirs + 4 + 5 * 8, reloc_rva, len(reloc))
    body = bytearray()
    for i, (name, content, rva, flags) in enumerate(sections):
        h = opt + optional_size + 40 * i
        headers[h:h + len(name)] = name
        struct.pack_into("<IIII", headers, h + 8, len(content), rva, 0x200, 0x200 + len(body))
        struct.pack_into("<I", headers, h + 36, flags)
        body += content + b"\x00" * (0x200 - len(content))
    return bytes(headers + body), base


def identity_patch(size):
    streams = [varint(size), varint(0), varint(0), varint(size), b"", b""]
    out = b"GBSDIF42" + varint(size) + varint(0) + varint(size) + varint(20090218) + varint(6)
    return out + b"".join(varint(len(s)) for s in streams) + b"".join(streams)


for wide in (False, True):
    old, base = image(wide)
    new_base = base + 0x10000
    maps = varint(1) + varint(0) + varint(new_base & 0xFFFFFFFF) + varint(new_base >> 32)
    maps += varint(2) + varint(0) + varint(zigzag(0)) + varint(0x1800) + varint(zigzag(0x40))
    patch = b"QNPEREF1" + maps + identity_patch(len(old))
    with open(os.path.join(sys.argv[1], "pe32plus" if wide else "pe32"), "wb") as f:
        f.write(struct.pack("<H", len(old)) + old + patch)


# "QNLZDIC1": no maps, the image as the old bytes, and a raw LZMA stream of
# the image rebased (coded alone, so decoded behind the old bytes its
# literal contexts differ: the decoder still runs over every path). With no
# old bytes the stream decodes to exactly the new bytes.
import lzma


def dictionary_patch(old_size, new):
    stream = lzma.compress(new, format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}])
    props = bytes([(2 * 5 + 0) * 9 + 3]) + struct.pack("<I", 1 << 16)
    return b"QNLZDIC1" + varint(0) + varint(old_size) + varint(len(new)) + props + stream


for wide in (False, True):
    old, base = image(wide)
    new = old[:0x300] + b"\x90" * 16 + old[0x300:]
    name = "dictionary-pe32plus" if wide else "dictionary-pe32"
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(struct.pack("<H", len(old)) + old + dictionary_patch(len(old), new))
    with open(os.path.join(sys.argv[1], name + "-no-old"), "wb") as f:
        f.write(struct.pack("<H", 0) + dictionary_patch(0, new))


# "QNRGMIX1": the image rebased as old bytes; the new bytes its first half
# aligned (copied unchanged), then its second half with 16 bytes inserted,
# coded (as a stream made alone), then the first half again, aligned.
def region_patch(old, new_middle):
    half = len(old) // 2
    aligned = b"GBSDIF42" + varint(len(old)) + varint(0) + varint(2 * half)
    streams = [varint(half) + varint(half), varint(0) + varint(0), varint(zigzag(-half)) + varint(zigzag(0)),
               varint(2 * half), b"", b""]
    aligned += varint(20090218) + varint(6) + b"".join(varint(len(s)) for s in streams) + b"".join(streams)
    coded = dictionary_patch(0, new_middle)
    coded = coded[8 + 1 + len(varint(0)) + len(varint(len(new_middle))):]
    regions = varint(0) + varint(half) + varint(1) + varint(len(new_middle)) + varint(0) + varint(half)
    return (b"QNRGMIX1" + varint(0) + varint(len(old)) + varint(2 * half + len(new_middle)) + varint(3) + regions
            + varint(len(aligned)) + aligned + coded)


for wide in (False, True):
    old, base = image(wide)
    half = len(old) // 2
    middle = old[half:half + 0x100] + b"\x90" * 16 + old[half + 0x100:]
    with open(os.path.join(sys.argv[1], "regions-pe32plus" if wide else "regions-pe32"), "wb") as f:
        f.write(struct.pack("<H", len(old)) + old + region_patch(old, middle))
