#!/usr/bin/env python3
"""Draws the installer's icon (a white note on a round teal badge) as a .ico
with 16x16 and 32x32 32-bit images. Our own small data, made at build time."""
import struct
import sys


def image(size):
    px = []
    c = (size - 1) / 2.0
    r = size / 2.0 - 0.5
    for y in range(size - 1, -1, -1):  # bottom-up rows
        for x in range(size):
            dx, dy = x - c, y - c
            inside = dx * dx + dy * dy <= r * r
            u, v = x / size, y / size
            note = (0.30 <= u <= 0.45 and 0.62 <= v <= 0.78 and (u - 0.375) ** 2 + (v - 0.70) ** 2 < 0.006) \
                or (0.42 <= u <= 0.47 and 0.25 <= v <= 0.72) \
                or (0.42 <= u <= 0.68 and 0.22 <= v <= 0.30)
            if not inside:
                px.append(b"\0\0\0\0")
            elif note:
                px.append(bytes((255, 255, 255, 255)))
            else:
                px.append(bytes((0x80, 0x90, 0x10, 255)))  # BGRA teal
    xor = b"".join(px)
    mask_row = ((size + 31) // 32) * 4
    and_mask = b"\0" * (mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask


def main():
    sizes = [16, 32]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
