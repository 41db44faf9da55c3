"""Delta size, time and memory of qnpack against bsdiff, xdelta3 and zstd.

    delta_compare.py QNPACK OLD_DIR NEW_DIR [LABEL]

Every tool diffs the same bytes: the entry sequences of the old and the new
tree, as the installer rebuilds and patches them. qnpack's size is its whole
payload body (old-file list with a digest per file included); the line
"patch alone" leaves the old-file list out, as the other tools have none. Each tool runs as a child
process; its wall time and peak memory come from wait4. Ratios are against
bsdiff, measured in the same run.
"""
import lzma
import os
import struct
import subprocess
import sys
import tempfile
import time


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def entry_sequence(root):
    names = []
    base = os.fsencode(root)
    for directory, _, files in os.walk(base):
        for n in files:
            path = os.path.join(directory, n)
            if os.path.isfile(path) and not os.path.islink(path):
                names.append(os.path.relpath(path, base))
    out = bytearray()
    for name in sorted(names):
        with open(os.path.join(base, name), "rb") as f:
            data = f.read()
        out += varint(len(name)) + name + varint(len(data)) + data
    return bytes(out)


def read_varint(b, i):
    v = shift = 0
    while True:
        c = b[i]
        i += 1
        v |= (c & 0x7F) << shift
        shift += 7
        if not c & 0x80:
            return v, i


def patch_alone(installer):
    """The patch inside a qnpack delta installer, compressed by itself with the
    payload's LZMA settings: what qnpack spends without its old-file list."""
    with open(installer, "rb") as f:
        image = f.read()
    n = struct.unpack("<I", image[-4:])[0]
    rest = image[-16 - n:-16][4 + 20:]
    size, i = read_varint(rest, 0)
    _, i = read_varint(rest, i)
    if size == 0:
        archive = rest[i:]
    else:
        p = rest[i]
        filters = [{"id": lzma.FILTER_LZMA1, "lc": p % 9, "lp": p // 9 % 5, "pb": p // 45,
                    "dict_size": struct.unpack("<I", rest[i + 1:i + 5])[0]}]
        archive = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=filters).decompress(rest[i + 5:], size)
    _, j = read_varint(archive, 0)
    list_length, j = read_varint(archive, j + 20)
    patch = archive[j + list_length:]
    filters = [{"id": lzma.FILTER_LZMA1, "lc": 3, "lp": 0, "pb": 2, "dict_size": 32 << 20,
                "preset": 9}]
    return len(lzma.compress(patch, lzma.FORMAT_RAW, filters=filters)) + 5


def measure(command):
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.monotonic() - start
    err = child.stderr.read().decode("utf-8", "replace")
    child.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit("%s failed (%d): %s" % (command[0], code, err))
    return elapsed, usage.ru_maxrss / 1024.0


def main():
    qnpack, old_dir, new_dir = sys.argv[1:4]
    label = sys.argv[4] if len(sys.argv) > 4 else os.path.basename(new_dir.rstrip("/"))
    work = tempfile.mkdtemp(prefix="qn-bench-")
    old_seq, new_seq = os.path.join(work, "old.seq"), os.path.join(work, "new.seq")
    with open(old_seq, "wb") as f:
        f.write(entry_sequence(old_dir))
    with open(new_seq, "wb") as f:
        f.write(entry_sequence(new_dir))
    stub = os.path.join(work, "stub")
    with open(stub, "wb") as f:
        f.write(b"MZ")
    out = lambda name: os.path.join(work, name)
    tools = [
        ("bsdiff", ["bsdiff", old_seq, new_seq, out("bsdiff.patch")], out("bsdiff.patch"), 0),
        ("xdelta3 -9", ["xdelta3", "-9", "-f", "-e", "-s", old_seq, new_seq, out("x.vcdiff")], out("x.vcdiff"), 0),
        ("zstd -22 --long", ["zstd", "-q", "-f", "--ultra", "-22", "--long=31", "--patch-from=" + old_seq, new_seq,
                             "-o", out("z.zst")], out("z.zst"), 0),
        ("qnpack delta", [qnpack, "delta", "--quiet", "--stub", stub, "--old", old_dir, "--new", new_dir,
                          "-o", out("qn.exe")], out("qn.exe"), 2 + 4 + 16),
    ]
    print("%s: old %d bytes, new %d bytes" % (label, os.path.getsize(old_seq), os.path.getsize(new_seq)))
    results = []
    for name, command, result, overhead in tools:
        seconds, mib = measure(command)
        size = os.path.getsize(result) - overhead
        results.append((name, size, seconds, mib))
    results.append(("qnpack patch alone", patch_alone(out("qn.exe")), results[-1][2], results[-1][3]))
    base = results[0]
    print("%-18s %12s %9s %9s %10s %8s %8s" % ("tool", "bytes", "seconds", "MiB", "size/bsdiff", "time/b", "mem/b"))
    for name, size, seconds, mib in results:
        print("%-18s %12d %9.2f %9.1f %10.3f %8.2f %8.2f" % (
            name, size, seconds, mib, size / base[1], seconds / base[2], mib / base[3]))
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
