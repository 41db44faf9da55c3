"""Indexes made from what the files are: index --rewrite, --check and
--build read each installer's kind, version, identity, address and stub from
the file and refuse a set whose files were swapped, mixed from another
release or replaced; --check names files the index does not list; and
--clean-stale removes only the tool's own staging folders. The fixtures are
those of test_qnpack_release.py."""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from result_codes import Q  # noqa: E402
from test_qnpack import QNPACK, qnpack  # noqa: E402
from test_qnpack_release import NEW, VERSIONS, ReleaseTest  # noqa: E402

DEADLINE = 120


def read_text(path):
    with open(path) as f:
        return f.read()


def described(index, folder):
    """index with every kept file's size and SHA-256 as the files now are:
    what a rewrite that trusts the index's kinds would write."""
    index = json.loads(json.dumps(index))
    for f in index["files"]:
        with open(os.path.join(folder, f["name"]), "rb") as data:
            content = data.read()
        f["size"], f["sha256"] = len(content), hashlib.sha256(content).hexdigest()
    return index


class SetTruth(ReleaseTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.names = {f["kind"] + ("" if f["kind"] != "delta" else "-" + f["from_version"]): f["name"]
                     for f in cls.index["files"]}
        full_name = cls.names["full"]
        cls.url = "https://dl.example/q/" + full_name
        cls.alien = {}
        # A web installer made with the 1.0 stub, one that downloads another
        # address, and a delta made with the 1.0 stub.
        for label, args in (
                ("web with another stub", ["web", "--stub", cls.stubs[0], "--url", cls.url]),
                ("web to another address", ["web", "--stub", cls.stubs[-1], "--url",
                                            "https://elsewhere.example/QuarnelBetaSetup-x.exe"]),
                ("delta with another stub", ["delta", "--stub", cls.stubs[0], "--old-installer", cls.previous[0],
                                             "--new", cls.trees[-1]]),
                ("delta to another version", ["delta", "--stub", cls.stubs[-1], "--old-installer", cls.previous[0],
                                              "--new", cls.trees[1]])):
            out = os.path.join(cls.tmp, label.replace(" ", "-") + ".exe")
            code, _, err = qnpack(*(args + ["-o", out, "--quiet"]))
            assert code == 0, err
            cls.alien[label] = out

    def copy_set(self, label):
        folder = self.path("sets", label.replace(" ", "-").replace("/", "_"))
        shutil.copytree(self.set_dir, folder)
        return folder

    def altered_sets(self):
        """(label, change of a copied set, the file the fault names)."""
        n = self.names
        delta = n["delta-" + VERSIONS[0]]

        def swap(a, b):
            def change(folder):
                pa, pb = os.path.join(folder, a), os.path.join(folder, b)
                os.rename(pa, pa + ".x")
                os.rename(pb, pa)
                os.rename(pa + ".x", pb)
            return change

        def replace(name, label):
            return lambda folder: shutil.copy(self.alien[label], os.path.join(folder, name))

        return [
            ("full and web swapped", swap(n["full"], n["web"]), n["full"]),
            ("full and delta swapped", swap(n["full"], delta), n["full"]),
            ("web made with another release's stub", replace(n["web"], "web with another stub"), n["web"]),
            ("web downloading another address", replace(n["web"], "web to another address"), n["web"]),
            ("delta made with another release's stub", replace(delta, "delta with another stub"), delta),
            ("delta to another version", replace(delta, "delta to another version"), delta),
        ]

    def test_rewrite_refuses_a_set_that_is_not_what_its_index_says(self):
        for label, change, named in self.altered_sets():
            with self.subTest(label):
                folder = self.copy_set("rewrite " + label)
                change(folder)
                with open(os.path.join(folder, "index.json"), "rb") as f:
                    before = f.read()
                code, out, err = qnpack("index", "--rewrite", folder)
                self.assertEqual(code, Q.kQnpackFailed, out)
                self.assertIn(named, err)
                self.assertIn("not rewritten", err)
                with open(os.path.join(folder, "index.json"), "rb") as f:
                    self.assertEqual(f.read(), before)

    def test_check_finds_what_sizes_and_digests_cannot(self):
        for label, change, named in self.altered_sets():
            with self.subTest(label):
                folder = self.copy_set("check " + label)
                change(folder)
                # An index whose sizes and digests match the files, as a
                # rewrite that trusted the names would have made it.
                with open(os.path.join(folder, "index.json"), "w") as f:
                    json.dump(described(self.index, folder), f, indent=2)
                code, out, err = qnpack("index", "--check", folder)
                self.assertEqual(code, Q.kQnpackFailed, out)
                self.assertIn(named, err)
        folder = self.copy_set("check unlisted")
        with open(os.path.join(folder, "QuarnelBetaSetup.exe.log"), "w") as f:
            f.write("left by a signing tool\n")
        os.makedirs(os.path.join(folder, "extra"))
        code, out, err = qnpack("index", "--check", folder)
        self.assertEqual(code, Q.kQnpackFailed, out)
        self.assertIn("QuarnelBetaSetup.exe.log: in the set's folder, but the index does not list it", err)
        self.assertIn("extra: in the set's folder", err)

    def test_build_refuses_a_mixed_set(self):
        n = self.names
        cases = [
            ("web made with another release's stub", "web", "web with another stub", "stub"),
            ("web downloading another address", "web", "web to another address", "elsewhere.example"),
            ("delta made with another release's stub", "delta-" + VERSIONS[0], "delta with another stub",
             "stub"),
        ]
        for label, kind, alien, mentions in cases:
            with self.subTest(label):
                folder = self.path("build", label.replace(" ", "-").replace("'", ""))
                os.makedirs(folder)
                for k, name in n.items():
                    source = self.alien[alien] if k == kind else os.path.join(self.set_dir, name)
                    shutil.copy(source, os.path.join(folder, "artifact-%s.exe" % k))
                before = sorted(os.listdir(folder))
                args = ["index", "--build", folder]
                for p in self.previous:
                    args += ["--previous", p]
                code, out, err = qnpack(*args)
                self.assertEqual(code, Q.kQnpackFailed, out)
                self.assertIn("artifact-%s.exe" % kind, err)
                self.assertIn(mentions, err)
                self.assertEqual(sorted(os.listdir(folder)), before, "nothing renamed, no index")


class StaleStaging(ReleaseTest):
    def test_clean_stale_removes_only_the_tool_s_own_folders(self):
        root = self.path("stale")
        os.makedirs(root)
        out = os.path.join(root, "set")
        # A run killed outright while its sign command works leaves its
        # staging folder.
        pid_file = os.path.join(root, "signer.pid")
        command = "sh -c 'echo $$ > \"$1\"; exec sleep 300' sh %s {in}" % pid_file
        p = subprocess.Popen([QNPACK] + self.release_args(out, "--sign-command", command, previous=self.previous[:1]),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + DEADLINE
        while not (os.path.exists(pid_file) and read_text(pid_file).strip()):
            self.assertLess(time.monotonic(), deadline, "the sign command never started")
            time.sleep(0.05)
        p.kill()
        p.wait()
        signer = int(read_text(pid_file))
        os.killpg(signer, signal.SIGKILL)
        os.remove(pid_file)
        stale = [n for n in os.listdir(root) if n.startswith("set.qnpack-")]
        self.assertEqual(len(stale), 1, os.listdir(root))
        # Look-alikes of a user's own: named like staging folders, without
        # the tool's marker, or with a marker that is a link.
        lookalikes = {"set.qnpack-notes": "notes.txt", "set.qnpack-Ab12Cd": "data.bin", "set.qnpack-XXXXXY": None}
        for name, file in lookalikes.items():
            os.makedirs(os.path.join(root, name))
            if file:
                with open(os.path.join(root, name, file), "w") as f:
                    f.write("mine\n")
        os.symlink(os.path.join(root, stale[0], ".qnpack-staging"),
                   os.path.join(root, "set.qnpack-XXXXXY", ".qnpack-staging"))

        code, _, err = qnpack(*self.release_args(out, "--clean-stale", previous=self.previous[:1]))
        self.assertEqual(code, 0, err)
        self.assertIn("removed %s, the staging folder" % os.path.join(root, stale[0]), err)
        self.assertEqual(err.count("removed"), 1, err)
        self.assertEqual(sorted(os.listdir(root)), sorted(["set"] + list(lookalikes)))
        for name, file in lookalikes.items():
            if file:
                with open(os.path.join(root, name, file)) as f:
                    self.assertEqual(f.read(), "mine\n")


if __name__ == "__main__":
    import unittest
    unittest.main()
