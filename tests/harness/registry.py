"""Reading registry exports ("Windows Registry Editor Version 5.00" files, as
`reg export` writes them) into plain Python values.

Values become: REG_SZ str, REG_DWORD int, REG_QWORD int, REG_EXPAND_SZ str
(unexpanded), REG_MULTI_SZ list of str, anything else bytes. The default
value of a key has the name "" (written @ in the file).
"""


class RegValue:
    """A value with its registry type (the number of hex(N); 1 for strings,
    4 for dword, 3 for plain hex)."""

    def __init__(self, kind, data):
        self.kind = kind
        self.data = data

    def __repr__(self):
        return f"RegValue({self.kind}, {self.data!r})"

    def __eq__(self, other):
        if isinstance(other, RegValue):
            return (self.kind, self.data) == (other.kind, other.data)
        return self.data == other


REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD = 1, 2, 3, 4, 7, 11


def decode_file(raw):
    """The text of a .reg file: UTF-16 with a byte-order mark, else UTF-8."""
    if raw.startswith(b"\xff\xfe") or raw.startswith(b"\xfe\xff"):
        return raw.decode("utf-16")
    return raw.decode("utf-8-sig", errors="replace")


def _logical_lines(text):
    """Lines with the trailing-backslash continuations of hex data joined."""
    pending = ""
    for line in text.splitlines():
        if pending:
            line = pending + line.lstrip()
            pending = ""
        if line.rstrip().endswith("\\") and "=hex" in line:
            pending = line.rstrip()[:-1]
            continue
        yield line
    if pending:
        yield pending


def _quoted(text, start):
    """The escaped string that begins after the quote at text[start]; returns
    (string, index after the closing quote)."""
    out = []
    i = start + 1
    escapes = {"n": "\n", "r": "\r", "0": "\0", "t": "\t"}
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append(escapes.get(text[i + 1], text[i + 1]))
            i += 2
        elif c == '"':
            return "".join(out), i + 1
        else:
            out.append(c)
            i += 1
    raise ValueError(f"unterminated string in {text!r}")


def _utf16_strings(data):
    text = data.decode("utf-16-le", errors="replace")
    return text


def _parse_data(raw):
    if raw.startswith('"'):
        value, _ = _quoted(raw, 0)
        return RegValue(REG_SZ, value)
    if raw.startswith("dword:"):
        return RegValue(REG_DWORD, int(raw[6:], 16))
    if raw.startswith("hex"):
        kind = REG_BINARY
        head, _, body = raw.partition(":")
        if head.startswith("hex("):
            kind = int(head[4:-1], 16)
        data = bytes(int(b, 16) for b in body.replace(" ", "").split(",") if b)
        if kind == REG_EXPAND_SZ:
            return RegValue(kind, _utf16_strings(data).split("\0")[0])
        if kind == REG_MULTI_SZ:
            text = _utf16_strings(data)
            while text.endswith("\0"):
                text = text[:-1]
            return RegValue(kind, text.split("\0") if text else [])
        if kind == REG_QWORD and len(data) == 8:
            return RegValue(kind, int.from_bytes(data, "little"))
        if kind == REG_DWORD and len(data) == 4:
            return RegValue(kind, int.from_bytes(data, "little"))
        return RegValue(kind, data)
    raise ValueError(f"unknown value data {raw!r}")


def parse(text):
    """Parses an export into {key path: {value name: RegValue}}; key paths as
    written in the file (HKEY_CURRENT_USER\\Software\\...)."""
    keys = {}
    current = None
    for line in _logical_lines(text):
        stripped = line.strip()
        if not stripped or stripped.startswith(";") or stripped.startswith("Windows Registry") \
                or stripped == "REGEDIT4":
            continue
        if stripped.startswith("[") and stripped.endswith("]"):
            current = keys.setdefault(stripped[1:-1], {})
            continue
        if current is None:
            raise ValueError(f"value outside a key: {line!r}")
        if stripped.startswith("@="):
            name, rest = "", stripped[2:]
        else:
            name, end = _quoted(stripped, 0)
            if stripped[end:end + 1] != "=":
                raise ValueError(f"bad value line {line!r}")
            rest = stripped[end + 1:]
        current[name] = _parse_data(rest)
    return keys


ROOT_NAMES = {
    "HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE",
    "HKCR": "HKEY_CLASSES_ROOT", "HKU": "HKEY_USERS",
}


def full_key_name(path):
    """HKCU\\X as HKEY_CURRENT_USER\\X (the form an export writes)."""
    root, sep, rest = path.partition("\\")
    return ROOT_NAMES.get(root.upper(), root) + sep + rest


def find_key(keys, path):
    """The values of key path (letter case ignored, HKCU and the like
    allowed), or None."""
    wanted = full_key_name(path).lower().rstrip("\\")
    for name, values in keys.items():
        if name.lower() == wanted:
            return values
    return None
