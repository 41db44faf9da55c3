#!/usr/bin/env python3
"""Writes src/payload/name_fold_table.inc: the upper-case mapping of every
UTF-16 code unit that has a one-unit upper case, as runs of (first, last,
step, delta). NTFS compares names through such an upcase table, so two names
that map to the same units are one file."""
import os
import sys

def runs():
    table = {}
    for cp in range(0x80, 0x10000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        up = chr(cp).upper()
        if len(up) == 1 and ord(up) != cp and ord(up) < 0x10000:
            table[cp] = ord(up)
    out = []
    for cp, up in sorted(table.items()):
        delta = (up - cp) & 0xFFFF
        if out:
            first, last, step, d = out[-1]
            if d == delta and ((step == 0 and cp - last in (1, 2)) or (step and cp - last == step)):
                out[-1] = (first, cp, cp - last if step == 0 else step, d)
                continue
        out.append((cp, cp, 0, delta))
    return [(f, l, s or 1, d) for f, l, s, d in out]

def main():
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    path = os.path.join(top, "src", "payload", "name_fold_table.inc")
    lines = ["// Made by scripts/gen_name_fold.py; do not edit.",
             "// {first, last, step, delta}: units first, first+step, ... last map to unit + delta (mod 65536)."]
    for f, l, s, d in runs():
        lines.append("    {0x%04X, 0x%04X, %d, 0x%04X}," % (f, l, s, d))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")

if __name__ == "__main__":
    sys.exit(main())
