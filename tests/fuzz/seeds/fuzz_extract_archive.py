"""Seeds for fuzz_extract_archive: the decoded archives of the release tool's
small installers over the old tree they were made from, with no write
failing and with the second write failing."""
import os
import shutil
import sys
import tempfile

import qnpack_seeds


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


work = tempfile.mkdtemp(prefix="extract-seeds-")
try:
    old, _, _ = qnpack_seeds._trees(work)
    installed = b""
    for dirpath, _, names in os.walk(old):
        for name in sorted(names):
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, old).replace(os.sep, "/").encode()
            with open(path, "rb") as f:
                content = f.read()
            installed += varint(len(rel)) + rel + varint(len(content)) + content
finally:
    shutil.rmtree(work, ignore_errors=True)

for name, image in qnpack_seeds.installers().items():
    if name.startswith("web"):
        continue
    archive = qnpack_seeds.decoded(image)
    for failing in (0, 2):
        qnpack_seeds.save(sys.argv[1], f"{name}_{failing}", bytes([failing]) + varint(len(installed)) + installed + archive)
