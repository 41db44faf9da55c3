"""Delta installers end to end under Wine: version A from a full installer,
then the delta A to B over it; a changed installed file or a patch that
yields other bytes is refused before anything is written."""
import os
import random
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
from extract_support import (  # noqa: E402
    archive_digest, archive_of, delta_archive, delta_installer, full_installer, installer_with_body,
    pseudo_code, read_tree, read_varint, run_extract, split_delta, stored_body, temp_names, write_tree)
from result_codes import R  # noqa: E402
from trees import shipped_win_dir  # noqa: E402

TARGET = r"C:\t\app"


def versions():
    rng = random.Random(77)
    a = {
        "QuarnelBeta.exe": pseudo_code(rng, 120000),
        "lib/codec.dll": pseudo_code(rng, 80000),
        "lib/unchanged.dll": pseudo_code(rng, 30000),
        "data/skin/main.skin": pseudo_code(rng, 20000),
        "data/dropped.dat": b"only in A",
        "empty.txt": b"",
    }
    b = dict(a)
    del b["data/dropped.dat"]
    b["QuarnelBeta.exe"] = a["QuarnelBeta.exe"][:90000] + pseudo_code(rng, 40000)
    b["lib/codec.dll"] = bytes(c ^ 1 if i % 997 == 0 else c for i, c in enumerate(a["lib/codec.dll"]))
    b["data/skin/main.skin"] = pseudo_code(rng, 21000)
    b["data/new/extra.dat"] = pseudo_code(rng, 5000)
    b["lib/added.dll"] = pseudo_code(rng, 15000)
    return a, b


def region_kinds(patch):
    """The kind of each region a "QNRGMIX1" patch without maps lists."""
    assert patch[:9] == b"QNRGMIX1\x00"
    i = 9
    for _ in range(2):
        _, i = read_varint(patch, i)
    count, i = read_varint(patch, i)
    kinds = []
    for _ in range(count):
        kind, i = read_varint(patch, i)
        _, i = read_varint(patch, i)
        kinds.append(kind)
    return kinds


def rebased(image, shift):
    """A PE image moved to another base: its header's base and every address
    its relocation table lists move by shift, as a new build at another base
    would have them."""
    out = bytearray(image)
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    opt = pe + 24
    wide = struct.unpack_from("<H", image, opt)[0] == 0x20B
    base_at, fmt = (opt + 24, "<Q") if wide else (opt + 28, "<I")
    struct.pack_into(fmt, out, base_at, struct.unpack_from(fmt, image, base_at)[0] + shift)
    table = [struct.unpack_from("<IIII", image, opt + optional_size + 40 * i + 8) for i in range(sections)]

    def offset(rva):
        return next(o + rva - r for _, r, raw, o in table if r <= rva < r + raw)

    reloc_rva, reloc_size = struct.unpack_from("<II", image, opt + (112 if wide else 96) + 5 * 8)
    at, end = offset(reloc_rva), offset(reloc_rva) + reloc_size
    while at + 8 <= end:
        page, size = struct.unpack_from("<II", image, at)
        for i in range(at + 8, at + size, 2):
            entry = struct.unpack_from("<H", image, i)[0]
            if entry >> 12 in (3, 10):
                f = "<Q" if entry >> 12 == 10 else "<I"
                field = offset(page + (entry & 0xFFF))
                value = struct.unpack_from(f, image, field)[0] + shift
                struct.pack_into(f, out, field, value & (0xFFFFFFFFFFFFFFFF if f == "<Q" else 0xFFFFFFFF))
        at += size
    return bytes(out)


class Delta(winetest.WineTestCase):
    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="qn-delta-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.work])
        self.target = self.prefix.unix_path(TARGET)
        self.a, self.b = versions()
        write_tree(os.path.join(self.work, "a"), self.a)
        write_tree(os.path.join(self.work, "b"), self.b)
        self.full_a = full_installer(os.path.join(self.work, "a"), os.path.join(self.work, "a.exe"))
        self.full_b = full_installer(os.path.join(self.work, "b"), os.path.join(self.work, "b.exe"))
        self.delta = delta_installer(os.path.join(self.work, "a"), os.path.join(self.work, "b"),
                                     os.path.join(self.work, "delta.exe"))
        result = run_extract(self.prefix, self.full_a, TARGET)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(read_tree(self.target), dict(self.a, **{"inst_ver.dat": archive_digest(self.full_a)}))

    def test_delta_turns_a_into_b_byte_for_byte(self):
        result = run_extract(self.prefix, self.delta, TARGET)
        self.assertEqual(result.code, 0, result)
        # B's digest: the same as its full installer's.
        self.assertEqual(archive_digest(self.delta), archive_digest(self.full_b))
        self.assertEqual(read_tree(self.target), dict(self.b, **{"inst_ver.dat": archive_digest(self.full_b)}))
        self.assertEqual(temp_names(self.target), [])
        # Applied again, B is no longer the A the delta expects.
        before = read_tree(self.target)
        self.assertEqual(run_extract(self.prefix, self.delta, TARGET).code, R.kResultNoPreviousVersion)
        self.assertEqual(read_tree(self.target), before)

    def test_a_file_the_user_changed_gives_9_and_nothing_is_written(self):
        path = os.path.join(self.target, "lib", "unchanged.dll")
        with open(path, "r+b") as f:
            f.seek(100)
            f.write(b"\x00")
        before = read_tree(self.target)
        result = run_extract(self.prefix, self.delta, TARGET)
        self.assertEqual(result.code, R.kResultNoPreviousVersion, result)
        self.assertEqual(read_tree(self.target), before)

    def test_a_patch_yielding_other_bytes_gives_6_and_nothing_is_written(self):
        # Where a changed byte lands: the last bytes of a plain patch are
        # literal bytes of the new archive; a byte in the middle of the
        # dictionary patch's LZMA stream changes what it decodes from there.
        cases = [("plain", lambda patch: len(patch) - 1), ("dictionary", lambda patch: len(patch) // 2)]
        for kind, where in cases:
            with self.subTest(kind=kind):
                delta = delta_installer(os.path.join(self.work, "a"), os.path.join(self.work, "b"),
                                        os.path.join(self.work, kind + ".exe"), "--patch-kind", kind)
                digest, old_list, patch = split_delta(archive_of(delta))
                at = where(patch)
                broken = patch[:at] + bytes([patch[at] ^ 0x20]) + patch[at + 1:]
                installer = installer_with_body(stored_body(delta_archive(digest, old_list, broken)),
                                                os.path.join(self.work, "broken.exe"))
                before = read_tree(self.target)
                result = run_extract(self.prefix, installer, TARGET)
                self.assertEqual(result.code, R.kResultDeltaDigest, result)
                self.assertEqual(read_tree(self.target), before)

    def test_every_patch_kind_turns_a_into_b_byte_for_byte(self):
        # The region patch of A to B codes some files and aligns others.
        tags = {"plain": b"GBSDIF42", "dictionary": b"QNLZDIC1", "regions": b"QNRGMIX1"}
        for kind, tag in tags.items():
            with self.subTest(kind=kind):
                delta = delta_installer(os.path.join(self.work, "a"), os.path.join(self.work, "b"),
                                        os.path.join(self.work, kind + ".exe"), "--patch-kind", kind)
                patch = split_delta(archive_of(delta))[2]
                self.assertEqual(patch[:8], tag)
                if kind == "regions":
                    self.assertEqual(sorted(set(region_kinds(patch))), [0, 1])
                result = run_extract(self.prefix, self.full_a, TARGET)
                self.assertEqual(result.code, 0, result)
                result = run_extract(self.prefix, delta, TARGET)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(read_tree(self.target),
                                 dict(self.b, **{"inst_ver.dat": archive_digest(self.full_b)}))
                self.assertEqual(temp_names(self.target), [])

if __name__ == "__main__":
    winetest.main()


class PredictingDelta(winetest.WineTestCase):
    def test_a_delta_that_predicts_moved_addresses_installs_byte_for_byte(self):
        with open(os.path.join(shipped_win_dir(), "QuarnelBetaSetup.exe"), "rb") as f:
            exe = f.read()
        work = tempfile.mkdtemp(prefix="qn-pe-delta-")
        self.addCleanup(subprocess.run, ["rm", "-rf", work])
        a = {"QuarnelBeta.exe": exe, "notes.txt": b"A"}
        b = {"QuarnelBeta.exe": rebased(exe, 0x100000), "notes.txt": b"B"}
        write_tree(os.path.join(work, "a"), a)
        write_tree(os.path.join(work, "b"), b)
        full_a = full_installer(os.path.join(work, "a"), os.path.join(work, "a.exe"))
        delta = delta_installer(os.path.join(work, "a"), os.path.join(work, "b"), os.path.join(work, "d.exe"),
                                "--patch-kind", "auto")
        self.assertEqual(split_delta(archive_of(delta))[2][:8], b"QNPEREF1")
        self.assertEqual(run_extract(self.prefix, full_a, TARGET).code, 0)
        result = run_extract(self.prefix, delta, TARGET)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(read_tree(self.prefix.unix_path(TARGET)), dict(b, **{"inst_ver.dat": archive_digest(delta)}))
        # The dictionary patch predicts the image through the same maps
        # before it decodes behind it.
        dictionary = delta_installer(os.path.join(work, "a"), os.path.join(work, "b"), os.path.join(work, "dict.exe"),
                                     "--patch-kind", "dictionary")
        patch = split_delta(archive_of(dictionary))[2]
        self.assertEqual(patch[:9], b"QNLZDIC1\x01")
        self.assertEqual(run_extract(self.prefix, full_a, TARGET).code, 0)
        result = run_extract(self.prefix, dictionary, TARGET)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(read_tree(self.prefix.unix_path(TARGET)), dict(b, **{"inst_ver.dat": archive_digest(delta)}))
