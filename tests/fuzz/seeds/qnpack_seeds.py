"""Seeds made by the release tool: small full, delta and web installers and
the bodies, archives, patches and address lists inside them.

Used by the seed scripts TARGET.py beside this file, which run_fuzz.py calls
as `python3 TARGET.py OUTPUT_DIR` with QN_HOST_DIR set. Without a built qnpack
they add nothing.
"""
import lzma
import os
import random
import shutil
import struct
import subprocess
import tempfile


def _varint(b, i):
    v = shift = 0
    while True:
        c = b[i]
        i += 1
        v |= (c & 0x7F) << shift
        shift += 7
        if not c & 0x80:
            return v, i


def _write(root, name, data):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def _trees(work):
    rng = random.Random(7)
    code = bytes(rng.randrange(16) if i % 9 else 0xE8 for i in range(1500))
    old, new, empty = (os.path.join(work, n) for n in ("old", "new", "empty"))
    os.makedirs(empty)
    _write(old, "QuarnelBeta.exe", code)
    _write(old, "data/empty", b"")
    _write(old, "data/\u00e9t\u00e9.txt", b"summer " * 40)
    _write(new, "QuarnelBeta.exe", code[:700] + b"inserted" + code[700:1400])
    _write(new, "data/\u00e9t\u00e9.txt", b"summer " * 38 + b"autumn")
    _write(new, "data/added", bytes(rng.randrange(256) for _ in range(100)))
    return old, new, empty


def installers():
    """name -> bytes of small installers; empty when qnpack is not built."""
    qnpack = os.path.join(os.environ.get("QN_HOST_DIR", ""), "qnpack")
    if not os.path.exists(qnpack):
        return {}
    work = tempfile.mkdtemp(prefix="qnpack-seeds-")
    try:
        old, new, empty = _trees(work)
        stub = os.path.join(work, "stub")
        with open(stub, "wb") as f:
            f.write(b"MZ" + bytes(62))
        runs = {
            "full": ["full", "--in", new],
            "full_empty": ["full", "--in", empty],
            "delta": ["delta", "--old", old, "--new", new],
            "delta_from_empty": ["delta", "--old", empty, "--new", old],
            "web_one": ["web", "--url", "http://127.0.0.1:8000/QuarnelBetaSetup.exe"],
            "web_three": ["web", "--url", "http://a/1", "--url", "https://b/2", "--url", "http://c/3"],
        }
        made = {}
        for name, args in runs.items():
            out = os.path.join(work, name + ".exe")
            subprocess.run([qnpack, args[0], "--quiet", "--stub", stub, "-o", out] + args[1:], check=True,
                           timeout=120)
            with open(out, "rb") as f:
                made[name] = f.read()
        return made
    finally:
        shutil.rmtree(work, ignore_errors=True)


def body(image):
    """The payload body of an installer image (after the 4-byte header)."""
    n = struct.unpack("<I", image[-4:])[0]
    return image[-16 - n:-16][4:]


def decoded(image):
    rest = body(image)[20:]
    size, i = _varint(rest, 0)
    bcj, i = _varint(rest, i)
    if size == 0:
        return rest[i:]  # qnpack stores without the x86 filter
    p = rest[i]
    filters = [{"id": lzma.FILTER_LZMA1, "lc": p % 9, "lp": p // 9 % 5, "pb": p // 45,
                "dict_size": struct.unpack("<I", rest[i + 1:i + 5])[0]}]
    data = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=filters).decompress(rest[i + 5:], size)
    if bcj == 1:
        # The x86 filter decoded in the same chain; it holds back the last
        # few bytes, which no 5-byte instruction covers and so stay as they are.
        unfiltered = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_X86}] + filters)
        head = unfiltered.decompress(rest[i + 5:], size)
        data = head + data[len(head):]
    return data


def old_list_and_patch(archive):
    _, j = _varint(archive, 0)
    length, j = _varint(archive, j + 20)
    return archive[j:j + length], archive[j + length:]


def save(out_dir, name, data):
    if not data:
        return
    with open(os.path.join(out_dir, "qnpack_" + name), "wb") as f:
        f.write(data)
