#!/usr/bin/env python3
"""Packs the message tables (src/ui/lang/<key>.txt) for the installer.

Each file holds exactly 26 lines, one message slot a line, in UTF-8; a line
feed inside a message is written as \\n and a backslash as \\\\. en.txt is the
English table; the others are the language rows, in the fixed row order below
(the order in which keys are compared).

The texts go into the image as one raw LZMA stream, which the installer's own
payload decoder unpacks on first use: about a third of their plain size. The
unpacked bytes are the 26 English texts, then for each row its key and its 26
texts, each ended by a zero byte. Writes packed_messages.h and
packed_messages.cpp into the given folder.
"""
import lzma
import sys
from pathlib import Path

ROW_KEYS = ["de", "el", "es", "es-419", "fi", "fr", "fr-CA", "hu", "it", "ja",
            "nl", "pl", "pt-BR", "ru", "sv", "th", "tr", "zh-Hant", "zsm"]
SLOTS = 26


def unescape(line, where):
    out, i = [], 0
    while i < len(line):
        c = line[i]
        if c == "\\":
            nxt = line[i + 1:i + 2]
            if nxt == "n":
                out.append("\n")
            elif nxt == "\\":
                out.append("\\")
            else:
                sys.exit(f"{where}: unknown escape \\{nxt}")
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def load(path):
    raw = path.read_bytes()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        sys.exit(f"{path}: not valid UTF-8 ({e})")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) != SLOTS:
        sys.exit(f"{path}: {len(lines)} lines, want {SLOTS}")
    return [unescape(l, f"{path}:{n + 1}") for n, l in enumerate(lines)]


# Literal context bits 2, no position bits: the settings that pack these mixed
# scripts smallest. The dictionary covers the whole text.
LC, LP, PB = 2, 0, 0
DICT_SIZE = 1 << 16


def unpacked_bytes(src):
    english = load(src / "en.txt")
    out = bytearray()
    for text in english:
        out += text.encode("utf-8") + b"\0"
    for key in ROW_KEYS:
        path = src / f"{key}.txt"
        out += key.encode("ascii") + b"\0"
        for text in load(path) if path.exists() else english:
            out += text.encode("utf-8") + b"\0"
    if len(out) > DICT_SIZE:
        sys.exit(f"{src}: {len(out)} bytes of text, more than the dictionary of {DICT_SIZE}")
    return bytes(out)


def pack(data):
    filters = [{"id": lzma.FILTER_LZMA1, "preset": 9 | lzma.PRESET_EXTREME, "lc": LC, "lp": LP, "pb": PB,
                "dict_size": DICT_SIZE, "nice_len": 273}]
    props = bytes([(PB * 5 + LP) * 9 + LC]) + DICT_SIZE.to_bytes(4, "little")
    return props + lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)


def write_if_changed(path, text):
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


def main():
    src, dst = Path(sys.argv[1]), Path(sys.argv[2])
    data = unpacked_bytes(src)
    packed = pack(data)
    header = "\n".join([
        "// Generated from src/ui/lang/*.txt by scripts/gen_messages.py; do not edit.",
        "#pragma once",
        "#include <stdint.h>",
        "",
        "enum {",
        f"  kPackedMessagesSize = {len(packed)},  // 5 LZMA property bytes, then the raw stream",
        f"  kUnpackedMessagesSize = {len(data)},",
        f"  kPackedMessagesLiteralBits = {LC + LP},  // lc + lp: the decoder's probability table grows with it",
        "};",
        "",
        "extern const uint8_t kPackedMessages[kPackedMessagesSize];",
        ""])
    rows = [", ".join("0x%02x" % b for b in packed[i:i + 16]) for i in range(0, len(packed), 16)]
    body = "\n".join(["// Generated from src/ui/lang/*.txt by scripts/gen_messages.py; do not edit.",
                      '#include "packed_messages.h"', "",
                      "const uint8_t kPackedMessages[kPackedMessagesSize] = {"]
                     + ["    %s," % r for r in rows] + ["};", ""])
    dst.mkdir(parents=True, exist_ok=True)
    write_if_changed(dst / "packed_messages.h", header)
    write_if_changed(dst / "packed_messages.cpp", body)


if __name__ == "__main__":
    main()
