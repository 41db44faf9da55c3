"""Installers for the extraction tests and the way to run extractions.

Installers are built with the release tool qnpack from trees of files, or
by hand (a stored body, decoded size 0) where qnpack refuses what a test
needs: escaping names, broken patches, other types and filters. Digest160 is
SHA-1 here, as in the release tool.

Extractions run through extract_tool.exe (tests/tools/extract/), which calls
the installer's ExtractPayload on an installer file and ends with its result.
"""
import hashlib
import lzma
import os
import re
import struct
import subprocess
import time

import trees

MARKER = bytes.fromhex("ACABADB6B8BAAAACBBE7D017")
FULL, DELTA = 0x201, 0x101
TOOL_USAGE, TOOL_NO_PAYLOAD = 201, 202  # extract_tool's own exit codes


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def read_varint(data, i):
    value = shift = 0
    while True:
        c = data[i]
        i += 1
        value |= (c & 0x7F) << shift
        shift += 7
        if not c & 0x80:
            return value, i


def digest(data):
    return hashlib.sha1(data).digest()


# --- trees of files

def write_tree(root, files):
    """files: {relative name with "/": bytes}."""
    for name, data in files.items():
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def read_tree(root, skip_temp=False):
    """{relative name with "/": bytes} of every file below root."""
    files = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            if skip_temp and name.upper().startswith("~TMP"):
                continue
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return files


def temp_names(root):
    return sorted(n for n in os.listdir(root) if n.upper().startswith("~TMP")) if os.path.isdir(root) else []


def pseudo_code(rng, n):
    """Bytes that compress like program code: repeated fragments with noise."""
    words = [bytes(rng.getrandbits(8) for _ in range(rng.randint(2, 12))) for _ in range(64)]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words)
        if rng.random() < 0.2:
            out.append(rng.getrandbits(8))
    return bytes(out[:n])


# --- installers

def stub():
    return trees.win_file("QuarnelBetaSetup.exe")


def qnpack(*args):
    run = subprocess.run([trees.host_tool("qnpack")] + [str(a) for a in args] + ["--quiet"],
                         capture_output=True, text=True, timeout=900)
    if run.returncode != 0:
        raise AssertionError(f"qnpack {' '.join(map(str, args))} failed: {run.stderr}")
    return run


def full_installer(tree, out):
    qnpack("full", "--stub", stub(), "--in", tree, "-o", out)
    return out


def delta_installer(old, new, out, *extra):
    qnpack("delta", "--stub", stub(), "--old", old, "--new", new, "-o", out, *extra)
    return out


def entries(items):
    """The entry sequence of (name bytes, data) pairs."""
    return b"".join(varint(len(n)) + n + varint(len(d)) + d for n, d in items)


def full_archive(items):
    sequence = entries(items)
    return varint(FULL) + digest(sequence) + sequence


def stored_body(archive, filter_value=0):
    rest = varint(0) + varint(filter_value) + archive
    return digest(rest) + rest


def installer_with_body(body, path, header=b"\x04\x00\x00\x00"):
    payload = header + body
    with open(stub(), "rb") as f:
        image = f.read()
    with open(path, "wb") as f:
        f.write(image + payload + MARKER + struct.pack("<I", len(payload)))
    return path


def payload_body(installer):
    with open(installer, "rb") as f:
        data = f.read()
    p = data.rfind(MARKER)
    n = struct.unpack("<I", data[p + 12:p + 16])[0]
    payload = data[p - n:p]
    return payload[struct.unpack("<H", payload[:2])[0]:]


def decode_body(body):
    """The archive inside a payload body (LZMA with the x86 filter, or stored)."""
    size, i = read_varint(body, 20)
    filter_value, i = read_varint(body, i)
    if size == 0:
        assert filter_value == 0
        return body[i:]
    props = body[i:i + 5]
    lzma1 = {"id": lzma.FILTER_LZMA1, "dict_size": struct.unpack("<I", props[1:])[0],
             "lc": props[0] % 9, "lp": props[0] // 9 % 5, "pb": props[0] // 45}
    plain = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[lzma1]).decompress(body[i + 5:], size)
    if filter_value == 0:
        return plain
    # liblzma's x86 filter holds its last bytes back when the stream has no
    # end marker; the filter never changes the last four bytes anyway.
    filtered = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_X86}, lzma1]) \
        .decompress(body[i + 5:], size)
    return filtered + plain[len(filtered):]


def archive_of(installer):
    return decode_body(payload_body(installer))


def archive_digest(installer):
    archive = archive_of(installer)
    _, i = read_varint(archive, 0)
    return archive[i:i + 20]


def split_delta(archive):
    """(digest, old-file list, patch) of a delta archive."""
    kind, i = read_varint(archive, 0)
    assert kind == DELTA
    archive_digest_ = archive[i:i + 20]
    length, j = read_varint(archive, i + 20)
    return archive_digest_, archive[j:j + length], archive[j + length:]


def delta_archive(archive_digest_, old_list, patch):
    return varint(DELTA) + archive_digest_ + varint(len(old_list)) + old_list + patch


def old_list(items):
    """An old-file list of (name bytes, data) pairs."""
    return b"".join(varint(len(n)) + n + varint(len(d)) + digest(d) for n, d in items)


# --- running

def run_extract(prefix, installer, target, timeout=300):
    """Runs the extraction to its end; returns the Result (code = result)."""
    return prefix.wine([trees.win_tool("extract_tool"), prefix.windows_path(installer), target],
                       timeout=timeout)


def start_extract(prefix, installer, target, wait_for=None):
    args = [trees.win_tool("extract_tool"), prefix.windows_path(installer), target]
    if wait_for:
        args += ["--wait-for", wait_for]
    return prefix.start_wine(args)


def start_holder(prefix, paths, create=False, timeout=120):
    """holdfile.exe holding the Windows paths open without sharing; returns
    the process once every file is held. A file that another process of the
    prefix still has open (a program that is ending) is waited for, up to
    timeout."""
    args = [trees.win_tool("holdfile")] + (["--create"] if create else []) + list(paths)
    deadline = time.monotonic() + timeout
    while True:
        process = prefix.start_wine(args)
        held = process.wait_for_output(r"held", timeout=max(deadline - time.monotonic(), 1), stream="stdout",
                                       until_exit=True)
        if held:
            return process
        process.kill()
        in_use = re.search(r": error (32|33)$", process.stderr, re.M)
        if not in_use or time.monotonic() >= deadline:
            raise AssertionError(f"holdfile did not hold {paths} within {timeout} s: {process.stderr}")
        time.sleep(0.2)
