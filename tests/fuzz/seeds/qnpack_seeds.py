"""Seeds made by the release tool: small full, delta and web installers and
the bodies, archives, patches and address lists inside them.

Used by the seed scripts TARGET.py beside this file, which run_fuzz.py calls
as `python3 TARGET.py OUTPUT_DIR` with QN_HOST_DIR set. Without a built qnpack
they add nothing. The payload readers are the end-to-end tests' own.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

_TESTS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path[:0] = [os.path.join(_TESTS, "harness"), os.path.join(_TESTS, "e2e")]

from extract_support import decode_body, write_tree  # noqa: E402


def versions():
    """The old and the new tree, {name with "/": bytes}, that the installers
    are made from."""
    rng = random.Random(7)
    code = bytes(rng.randrange(16) if i % 9 else 0xE8 for i in range(1500))
    old = {"QuarnelBeta.exe": code, "data/empty": b"", "data/\u00e9t\u00e9.txt": b"summer " * 40}
    new = {"QuarnelBeta.exe": code[:700] + b"inserted" + code[700:1400],
           "data/\u00e9t\u00e9.txt": b"summer " * 38 + b"autumn",
           "data/added": bytes(rng.randrange(256) for _ in range(100))}
    return old, new


def installers():
    """name -> bytes of small installers; empty when qnpack is not built."""
    qnpack = os.path.join(os.environ.get("QN_HOST_DIR", ""), "qnpack")
    if not os.path.exists(qnpack):
        return {}
    work = tempfile.mkdtemp(prefix="qnpack-seeds-")
    try:
        old, new, empty = (os.path.join(work, n) for n in ("old", "new", "empty"))
        for root, files in zip((old, new, empty), versions() + ({},)):
            os.makedirs(root)
            write_tree(root, files)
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
    return decode_body(body(image))


def save(out_dir, name, data):
    if not data:
        return
    with open(os.path.join(out_dir, "qnpack_" + name), "wb") as f:
        f.write(data)
