#!/usr/bin/env python3
"""Writes src/payload/txn/name_fold_table.inc: the simple (one-character)
upper-case mapping of every UTF-16 code unit that has one, as runs of
(first, last, step, delta). NTFS compares names through such an upcase
table, so two names that map to the same units are one file."""
import os
import sys


def simple_upper(ch):
    """The character's simple upper case, as the Unicode data's own column
    gives it. Python's str.upper() is the full mapping, which turns some
    characters into two or three (U+1F80 into U+1F08 U+0399); their simple
    mapping is then the one-character titlecase where there is one (U+1F80
    to U+1F88, U+1FB3 to U+1FBC), and none otherwise (U+00DF stays)."""
    up = ch.upper()
    if len(up) == 1:
        return up
    title = ch.title()
    return title if len(title) == 1 else ch


def runs():
    table = {}
    for cp in range(0x80, 0x10000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        up = simple_upper(chr(cp))
        if ord(up) != cp and ord(up) < 0x10000:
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
    path = os.path.join(top, "src", "payload", "txn", "name_fold_table.inc")
    lines = ["// Made by scripts/gen_name_fold.py; do not edit.",
             "// {first, last, step, delta}: units first, first+step, ... last map to unit + delta (mod 65536)."]
    for f, l, s, d in runs():
        lines.append("    {0x%04X, 0x%04X, %d, 0x%04X}," % (f, l, s, d))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")

if __name__ == "__main__":
    sys.exit(main())
