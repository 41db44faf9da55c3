"""The release tool's release sets: qnpack release over three versions of a
small tree, its index, the choice qnpack index makes for each installed
version, determinism across --jobs, and the refusals that leave no half set.
The installers' extraction is checked here with qnpack extract; the Wine
test of the same set is tests/e2e/test_release_set.py."""
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_qnpack import QNPACK, fixture_v1, fixture_v2, qnpack, read_tree, write  # noqa: E402
from versioned_stub import versioned_stub  # noqa: E402
from extract_support import FULL, MARKER, archive_digest, digest, entries, stored_body, varint  # noqa: E402
from result_codes import Q  # noqa: E402

VERSIONS = ("1.0.0.10", "1.1.0.20", "1.2.0.30")
NEW = VERSIONS[-1]


def make_versions(root):
    """Three trees: v1.0 has a file the others lack, v1.1 and v1.2 are the
    tooling fixtures' two versions."""
    trees = [os.path.join(root, "tree-" + v) for v in VERSIONS]
    fixture_v1(trees[0])
    write(trees[0], "data/only-in-1.0.txt", b"retired\n" * 50)
    with open(os.path.join(trees[0], "QuarnelBeta.exe"), "rb") as f:
        write(trees[0], "QuarnelBeta.exe", f.read()[:-100])
    fixture_v1(trees[1])
    fixture_v2(trees[2])
    return trees


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(QNPACK):
            raise unittest.SkipTest("qnpack has not been built: %s" % QNPACK)
        cls.tmp = tempfile.mkdtemp(prefix="qnpack-release-")
        cls.trees = make_versions(cls.tmp)
        cls.stubs, cls.previous = [], []
        for version, tree in zip(VERSIONS, cls.trees):
            stub = os.path.join(cls.tmp, "stub-%s.exe" % version)
            with open(stub, "wb") as f:
                f.write(versioned_stub(version))
            cls.stubs.append(stub)
        for version, tree, stub in zip(VERSIONS[:-1], cls.trees, cls.stubs):
            out = os.path.join(cls.tmp, "shipped-%s.exe" % version)
            code, _, err = qnpack("full", "--stub", stub, "--in", tree, "-o", out, "--quiet")
            assert code == 0, err
            cls.previous.append(out)
        cls.set_dir = os.path.join(cls.tmp, "set")
        cls.summary = cls.release(cls.set_dir, "--jobs", "2")
        with open(os.path.join(cls.set_dir, "index.json")) as f:
            cls.index = json.load(f)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def release_args(cls, out, *extra, previous=None):
        # An option of extra that takes one value replaces its default: qnpack
        # refuses such an option given twice.
        given = set(extra)
        args = ["release"]
        for name, value in (("--stub", cls.stubs[-1]), ("--new", cls.trees[-1]),
                            ("--url-base", "https://dl.example/q/"), ("-o", out)):
            if name not in given:
                args += [name, value]
        args.append("--quiet")
        for p in previous or cls.previous:
            args += ["--previous", p]
        return args + list(extra)

    @classmethod
    def release(cls, out, *extra, previous=None):
        code, summary, err = qnpack(*cls.release_args(out, *extra, previous=previous))
        assert code == 0, err
        return summary

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def installed(self, tree, identity_hex, name):
        """A client folder holding tree's files and the given "inst_ver.dat"."""
        folder = self.path("installed", name)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(tree, folder)
        if identity_hex is not None:
            with open(os.path.join(folder, "inst_ver.dat"), "wb") as f:
                f.write(bytes.fromhex(identity_hex))
        return folder

    def choice(self, installed, set_dir=None):
        code, out, err = qnpack("index", set_dir or self.set_dir, installed)
        self.assertEqual(code, 0, err)
        first, why = out.splitlines()
        self.assertTrue(why.startswith("why: "), out)
        return first.split(" ")[0], first.split(" ")[1], why


class ReleaseSet(ReleaseTest):
    def test_the_set_and_its_index(self):
        files = {f["name"]: f for f in self.index["files"]}
        self.assertEqual(sorted(os.listdir(self.set_dir)), sorted(list(files) + ["index.json"]))
        self.assertEqual(self.index["product_version"], NEW)
        self.assertEqual(self.index["dropped_deltas"], [])
        full_name = "QuarnelBetaSetup-%s.exe" % NEW
        full = files[full_name]
        new_identity = archive_digest(os.path.join(self.set_dir, full_name)).hex()
        self.assertEqual(self.index["installs"], new_identity)
        for name, f in files.items():
            with open(os.path.join(self.set_dir, name), "rb") as data:
                content = data.read()
            self.assertEqual(f["size"], len(content), name)
            self.assertEqual(f["sha256"], hashlib.sha256(content).hexdigest(), name)
            self.assertEqual(f["installs"], new_identity, name)
            self.assertAlmostEqual(f["ratio"], len(content) / full["size"], places=3)
        self.assertEqual(sorted(f["kind"] for f in files.values()), ["delta", "delta", "full", "web"])
        web = files["QuarnelBetaSetup-%s-web.exe" % NEW]
        self.assertEqual(web["url"], "https://dl.example/q/" + full_name)
        code, report, _ = qnpack("inspect", os.path.join(self.set_dir, web["name"]))
        self.assertIn("1: https://dl.example/q/" + full_name, report)
        for version, shipped in zip(VERSIONS, self.previous):
            delta = files["QuarnelBetaSetup-%s-from-%s.exe" % (NEW, version)]
            self.assertEqual(delta["from_version"], version)
            self.assertEqual(delta["requires"], archive_digest(shipped).hex())
        # One summary line per file, with its version and kind.
        lines = self.summary.splitlines()
        self.assertEqual(len(lines), 5, self.summary)
        self.assertIn("1.0.0.10 -> " + NEW, self.summary)

    def test_each_delta_turns_its_version_into_the_new_tree_and_refuses_the_others(self):
        for i, version in enumerate(VERSIONS[:-1]):
            delta = os.path.join(self.set_dir, "QuarnelBetaSetup-%s-from-%s.exe" % (NEW, version))
            for j, tree in enumerate(self.trees[:-1]):
                with self.subTest(delta=version, installed=VERSIONS[j]):
                    out = self.path("out-%d-%d" % (i, j))
                    code, _, err = qnpack("extract", delta, out, "--old", tree, "--quiet")
                    if i == j:
                        self.assertEqual(code, 0, err)
                        self.assertEqual(read_tree(out), read_tree(self.trees[-1]))
                    else:
                        self.assertEqual(code, Q.kQnpackFailed)
                        self.assertIn("differs from the old version", err)

    def test_delta_from_a_shipped_installer_equals_the_delta_from_its_folder(self):
        from_installer, from_folder = self.path("a.exe"), self.path("b.exe")
        for out, old in ((from_installer, ["--old-installer", self.previous[1]]), (from_folder, ["--old", self.trees[1]])):
            code, _, err = qnpack("delta", "--stub", self.stubs[-1], *old, "--new", self.trees[-1], "-o", out, "--quiet")
            self.assertEqual(code, 0, err)
        with open(from_installer, "rb") as a, open(from_folder, "rb") as b:
            self.assertEqual(a.read(), b.read())
        in_set = os.path.join(self.set_dir, "QuarnelBetaSetup-%s-from-%s.exe" % (NEW, VERSIONS[1]))
        with open(from_installer, "rb") as a, open(in_set, "rb") as b:
            self.assertEqual(a.read(), b.read(), "the set's delta is the one delta makes")

    def test_same_bytes_whatever_the_number_of_jobs(self):
        one = self.path("set-jobs-1")
        self.release(one, "--jobs", "1")
        self.assertEqual(read_tree(one), read_tree(self.set_dir))

    def test_a_delta_above_the_ratio_is_not_kept(self):
        tight = self.path("set-tight")
        self.release(tight, "--max-delta-ratio", "0.01")
        with open(os.path.join(tight, "index.json")) as f:
            index = json.load(f)
        self.assertEqual(sorted(f["kind"] for f in index["files"]), ["full", "web"])
        self.assertEqual(sorted(d["from_version"] for d in index["dropped_deltas"]), list(VERSIONS[:-1]))
        self.assertEqual(len(os.listdir(tight)), 3)
        identity = index["dropped_deltas"][0]["requires"]
        kind, name, why = self.choice(self.installed(self.trees[0], identity, "tight"), tight)
        self.assertEqual((kind, name), ("full", "QuarnelBetaSetup-%s.exe" % NEW))
        self.assertIn("not kept", why)


class IndexChoice(ReleaseTest):
    def test_the_file_for_each_installed_client(self):
        deltas = {f["from_version"]: f for f in self.index["files"] if f["kind"] == "delta"}
        full_name = "QuarnelBetaSetup-%s.exe" % NEW
        changed = self.installed(self.trees[1], deltas[VERSIONS[1]]["requires"], "changed")
        write(changed, "data/locale/en.txt", b"edited by the user\n")
        cases = [
            ("1.0 folder", self.installed(self.trees[0], deltas[VERSIONS[0]]["requires"], "a"),
             "delta", deltas[VERSIONS[0]]["name"], VERSIONS[0]),
            ("1.1 folder", self.installed(self.trees[1], deltas[VERSIONS[1]]["requires"], "b"),
             "delta", deltas[VERSIONS[1]]["name"], VERSIONS[1]),
            ("1.1 inst_ver.dat alone",
             os.path.join(self.installed(self.trees[1], deltas[VERSIONS[1]]["requires"], "c"), "inst_ver.dat"),
             "delta", deltas[VERSIONS[1]]["name"], VERSIONS[1]),
            ("unknown version", self.installed(self.trees[1], "00" * 20, "d"), "full", full_name, "unknown"),
            ("no inst_ver.dat", self.installed(self.trees[1], None, "e"), "full", full_name, "inst_ver.dat"),
            ("a file the user changed", changed, "full", full_name, "data/locale/en.txt"),
            ("the new version", self.installed(self.trees[2], self.index["installs"], "f"), "none", "-", NEW),
        ]
        for label, installed, kind, name, mentions in cases:
            with self.subTest(label):
                self.assertEqual(self.choice(installed)[:2], (kind, name))
                self.assertIn(mentions, self.choice(installed)[2])

    def test_a_damaged_index_is_refused(self):
        broken = self.path("broken-set")
        os.makedirs(broken, exist_ok=True)
        with open(os.path.join(broken, "index.json"), "w") as f:
            f.write('{"format": 1, "files": [')
        code, _, err = qnpack("index", broken, self.trees[0])
        self.assertEqual(code, Q.kQnpackFailed)
        self.assertIn("index.json", err)


class Refusals(ReleaseTest):
    def assertNoSet(self, args, mentions, out):
        before = sorted(os.listdir(os.path.dirname(out)))
        out_before = read_tree(out) if os.path.isdir(out) else None
        code, _, err = qnpack(*args)
        self.assertEqual(code, Q.kQnpackFailed, err)
        self.assertTrue(err.startswith("qnpack: error: "), err)
        self.assertIn(mentions, err)
        self.assertEqual(sorted(os.listdir(os.path.dirname(out))), before, "no staging folder is left")
        self.assertEqual(read_tree(out) if os.path.isdir(out) else None, out_before, "OUTDIR is unchanged")

    def test_a_bad_previous_installer_stops_the_set_by_name(self):
        with open(self.previous[1], "rb") as f:
            good = f.read()
        flipped = bytearray(good)
        flipped[len(good) - 100] ^= 0x40  # inside the compressed body
        web = self.path("web.exe")
        code, _, err = qnpack("web", "--stub", self.stubs[0], "--url", "http://127.0.0.1/x.exe", "-o", web)
        self.assertEqual(code, 0, err)
        delta = os.path.join(self.set_dir, "QuarnelBetaSetup-%s-from-%s.exe" % (NEW, VERSIONS[0]))
        # A sound body whose entries do not match the archive's digest: found
        # only when the delta job decodes it.
        sequence = entries([(b"a.txt", b"1")])
        payload = b"\x04\x00\x00\x00" + stored_body(varint(FULL) + digest(b"other") + sequence)
        with open(self.stubs[0], "rb") as f:
            wrong_entries = f.read() + payload + MARKER + struct.pack("<I", len(payload))
        cases = [("damaged", bytes(flipped)), ("truncated", good[:len(good) // 2]), ("web", None), ("delta", None),
                 ("wrong entries", wrong_entries)]
        for label, content in cases:
            for existing in (False, True):
                with self.subTest(label, existing_empty_outdir=existing):
                    bad = {"web": web, "delta": delta}.get(label) or self.path("bad-%s.exe" % label.replace(" ", "-"))
                    if content is not None:
                        with open(bad, "wb") as f:
                            f.write(content)
                    workdir = self.path("refusal-%s-%s" % (label.replace(" ", "-"), existing))
                    os.makedirs(workdir)
                    out = os.path.join(workdir, "set")
                    if existing:
                        os.makedirs(out)
                    self.assertNoSet(self.release_args(out, previous=[self.previous[0], bad]), bad, out)

    def test_an_outdir_with_files_is_refused_before_any_work(self):
        workdir = self.path("refusal-full-outdir")
        out = os.path.join(workdir, "set")
        write(out, "old-release.exe", b"keep me")
        self.assertNoSet(self.release_args(out), "not empty", out)

    def test_usage_errors(self):
        out = self.path("usage", "set")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        plain_stub = self.path("plain-stub.exe")
        with open(plain_stub, "wb") as f:
            f.write(b"MZ" + bytes(5000))
        args = self.release_args(out)
        cases = [
            ([a for a in args if a != "--previous" and a not in self.previous], "--previous"),
            (args + ["--max-delta-ratio", "0"], "--max-delta-ratio"),
            (args + ["--jobs", "0"], "--jobs"),
            (["release", "--stub", plain_stub] + args[3:], "ProductVersion"),
            (["delta", "--stub", plain_stub, "--old", self.trees[0], "--old-installer", self.previous[0], "--new",
              self.trees[1], "-o", self.path("usage", "d.exe")], "once"),
        ]
        for case, mentions in cases:
            with self.subTest(mentions):
                code, _, err = qnpack(*case)
                self.assertNotEqual(code, 0)
                self.assertIn(mentions, err)
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
