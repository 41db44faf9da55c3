"""Delta installers end to end under Wine: version A from a full installer,
then the delta A to B over it; a changed installed file or a patch that
yields other bytes is refused before anything is written."""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
from extract_support import (  # noqa: E402
    archive_digest, archive_of, delta_archive, delta_installer, full_installer, installer_with_body,
    pseudo_code, read_tree, run_extract, split_delta, stored_body, temp_names, write_tree)
from result_codes import R  # noqa: E402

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
        digest, old_list, patch = split_delta(archive_of(self.delta))
        # The last bytes of the patch are literal bytes of the new archive.
        broken = patch[:-1] + bytes([patch[-1] ^ 0x20])
        installer = installer_with_body(stored_body(delta_archive(digest, old_list, broken)),
                                        os.path.join(self.work, "broken.exe"))
        before = read_tree(self.target)
        result = run_extract(self.prefix, installer, TARGET)
        self.assertEqual(result.code, R.kResultDeltaDigest, result)
        self.assertEqual(read_tree(self.target), before)


if __name__ == "__main__":
    winetest.main()
