#!/usr/bin/env python3
"""Turns the message tables (src/ui/lang/<key>.txt) into C++.

Each file holds exactly 25 lines, one message slot a line, in UTF-8; a line
feed inside a message is written as \\n and a backslash as \\\\. en.txt is the
English table; the others are the language rows, emitted in the fixed row
order below (the order in which keys are compared).
"""
import sys
from pathlib import Path

ROW_KEYS = ["de", "el", "es", "es-419", "fi", "fr", "fr-CA", "hu", "it", "ja",
            "nl", "pl", "pt-BR", "ru", "sv", "th", "tr", "zh-Hant", "zsm"]
SLOTS = 25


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


def c_literal(s):
    out = []
    for b in s.encode("utf-8"):
        if b == 0x22:
            out.append('\\"')
        elif b == 0x5C:
            out.append("\\\\")
        elif b == 0x0A:
            out.append("\\n")
        elif 0x20 <= b < 0x7F and b != 0x3F:  # '?' escaped: no trigraphs
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def main():
    src, dst = Path(sys.argv[1]), Path(sys.argv[2])
    english = load(src / "en.txt")
    parts = ['// Generated from src/ui/lang/*.txt; do not edit.',
             '#include "ui/message_tables.h"', '',
             'const char *const kEnglishMessages[kMessageSlots] = {']
    parts += ["    %s," % c_literal(t) for t in english]
    parts += ['};', '', 'const LanguageRow kLanguageRows[kLanguageCount] = {']
    for key in ROW_KEYS:
        path = src / f"{key}.txt"
        texts = load(path) if path.exists() else english
        parts.append("    {%s, {" % c_literal(key))
        parts += ["        %s," % c_literal(t) for t in texts]
        parts.append("    }},")
    parts.append("};")
    dst.parent.mkdir(parents=True, exist_ok=True)
    new = "\n".join(parts) + "\n"
    if not dst.exists() or dst.read_text() != new:
        dst.write_text(new)


if __name__ == "__main__":
    main()
