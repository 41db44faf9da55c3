"""A release set under Wine: each version is installed from its own full
installer, then every delta of the set is run over it. The delta made from
that version gives exactly the new tree and the new identity in
"inst_ver.dat"; every other delta refuses it with 9 and leaves it as it
was. qnpack index names the delta for each installed folder, and "full"
once a file was changed."""
import json
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import trees  # noqa: E402
import winetest  # noqa: E402
from extract_support import (  # noqa: E402
    archive_digest, full_installer, pseudo_code, read_tree, run_extract, stub, temp_names, write_tree)
from result_codes import R  # noqa: E402


def versions():
    """Three versions: B changes and drops files of A, C changes B again."""
    rng = random.Random(15)
    a = {
        "QuarnelBeta.exe": pseudo_code(rng, 90000),
        "lib/codec.dll": pseudo_code(rng, 40000),
        "data/skin/main.skin": pseudo_code(rng, 12000),
        "data/retired.dat": b"only in A",
    }
    b = dict(a)
    del b["data/retired.dat"]
    b["QuarnelBeta.exe"] = a["QuarnelBeta.exe"][:60000] + pseudo_code(rng, 31000)
    b["lib/added.dll"] = pseudo_code(rng, 9000)
    c = dict(b)
    c["lib/codec.dll"] = bytes(x ^ 1 if i % 991 == 0 else x for i, x in enumerate(b["lib/codec.dll"]))
    c["data/skin/main.skin"] = pseudo_code(rng, 12500)
    return {"A": a, "B": b, "C": c}


class ReleaseSet(winetest.WineTestCase):
    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="qn-release-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.work])
        self.trees = versions()
        self.full = {}
        for name, files in self.trees.items():
            write_tree(os.path.join(self.work, name), files)
        for name in ("A", "B"):
            self.full[name] = full_installer(os.path.join(self.work, name), os.path.join(self.work, name + ".exe"))
        self.set_dir = os.path.join(self.work, "set")
        # The trees are small beside the installer image, so even a small
        # delta is most of the full installer's size: every delta is kept.
        run = subprocess.run([trees.host_tool("qnpack"), "release", "--quiet", "--stub", stub(),
                              "--new", os.path.join(self.work, "C"), "--previous", self.full["A"],
                              "--previous", self.full["B"], "--url-base", "http://127.0.0.1/set/",
                              "-o", self.set_dir, "--jobs", "2", "--max-delta-ratio", "1"],
                             capture_output=True, text=True, timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.set_dir, "index.json")) as f:
            self.index = json.load(f)
        self.deltas = {f["requires"]: os.path.join(self.set_dir, f["name"])
                       for f in self.index["files"] if f["kind"] == "delta"}
        self.full["C"] = [os.path.join(self.set_dir, f["name"]) for f in self.index["files"] if f["kind"] == "full"][0]

    def install(self, version):
        """Version installed from its full installer into a folder of its own."""
        target = "C:\\t\\" + version
        result = run_extract(self.prefix, self.full[version], target)
        self.assertEqual(result.code, 0, result)
        identity = archive_digest(self.full[version])
        self.assertEqual(read_tree(self.prefix.unix_path(target)), dict(self.trees[version], **{"inst_ver.dat": identity}))
        return target, identity.hex()

    def index_choice(self, folder):
        run = subprocess.run([trees.host_tool("qnpack"), "index", self.set_dir, folder],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.split()[0:2]

    def test_each_delta_fits_only_the_version_it_names(self):
        new_identity = bytes.fromhex(self.index["installs"])
        self.assertEqual(len(self.deltas), 2)
        for version in ("A", "B", "C"):
            target, identity = self.install(version)
            folder = self.prefix.unix_path(target)
            if version == "C":
                self.assertEqual(self.index_choice(folder), ["none", "-"])
            else:
                self.assertEqual(self.index_choice(folder), ["delta", os.path.basename(self.deltas[identity])])
            # The refusals first, so that the fitting delta finds the version untouched.
            ordered = sorted(self.deltas.items(), key=lambda item: item[0] == identity)
            for required, delta in ordered:
                with self.subTest(installed=version, delta=os.path.basename(delta)):
                    before = read_tree(folder)
                    result = run_extract(self.prefix, delta, target)
                    if required == identity:
                        self.assertEqual(result.code, 0, result)
                        self.assertEqual(read_tree(folder), dict(self.trees["C"], **{"inst_ver.dat": new_identity}))
                        self.assertEqual(temp_names(folder), [])
                    else:
                        self.assertEqual(result.code, R.kResultNoPreviousVersion, result)
                        self.assertEqual(read_tree(folder), before)

    def test_index_sends_the_full_installer_after_a_change(self):
        target, identity = self.install("B")
        folder = self.prefix.unix_path(target)
        with open(os.path.join(folder, "lib", "codec.dll"), "r+b") as f:
            f.write(b"\0")
        full_name = os.path.basename(self.full["C"])
        self.assertEqual(self.index_choice(folder), ["full", full_name])
        # The delta the identity names refuses the folder, as the index said.
        self.assertEqual(run_extract(self.prefix, self.deltas[identity], target).code, R.kResultNoPreviousVersion)


if __name__ == "__main__":
    winetest.main()
