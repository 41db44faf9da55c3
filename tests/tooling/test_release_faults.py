"""Release sets against the faults a release pipeline meets: names that
would clash, the forms of OUTDIR, inputs refused before any installer is
written, the address joined from --url-base, a job that runs out of memory,
a hostile or stale index, and runs stopped by a signal. The fixtures are
those of test_qnpack_release.py."""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from result_codes import Q  # noqa: E402
from test_qnpack import QNPACK, qnpack, read_tree, write  # noqa: E402
from extract_support import FULL, MARKER, digest, entries, stored_body, varint  # noqa: E402
from test_qnpack_release import NEW, VERSIONS, ReleaseTest  # noqa: E402
from versioned_stub import versioned_stub  # noqa: E402


def leftovers(folder):
    """Staging folders and temporary files of qnpack below folder."""
    return sorted(n for n in os.listdir(folder) if ".qnpack-" in n)


class Faults(ReleaseTest):
    def marked_release(self, out, *extra, previous=None):
        """Runs release with a sign command that leaves a mark when any
        installer is written: an input refused before the long work leaves
        none."""
        mark = out.rstrip("/") + ".signed-something"
        args = self.release_args(out, "--sign-command", "touch '%s'" % mark, *extra, previous=previous)
        code, summary, err = qnpack(*args)
        return code, summary, err, os.path.exists(mark)

    def test_delta_names_differ_when_versions_map_to_one_name(self):
        previous = []
        for version, tree in (("1.0 beta", self.trees[0]), ("1.0_beta", self.trees[1])):
            stub = self.path("stub-%s.exe" % version)
            with open(stub, "wb") as f:
                f.write(versioned_stub(version))
            shipped = self.path("shipped-%s.exe" % version)
            code, _, err = qnpack("full", "--stub", stub, "--in", tree, "-o", shipped, "--quiet")
            self.assertEqual(code, 0, err)
            previous.append(shipped)
        out = self.path("clash-set")
        self.release(out, previous=previous)
        with open(os.path.join(out, "index.json")) as f:
            index = json.load(f)
        deltas = [f for f in index["files"] if f["kind"] == "delta"]
        names = [d["name"] for d in deltas]
        self.assertEqual(len(set(names)), 2, names)
        self.assertEqual(sorted(os.listdir(out)), sorted(names + [f["name"] for f in index["files"]
                                                                  if f["kind"] != "delta"] + ["index.json"]))
        code, out_text, err = qnpack("index", "--check", out)
        self.assertEqual(code, 0, err + out_text)
        for d in deltas:
            self.assertIn(d["requires"][:12], d["name"])

    def test_output_folder_forms(self):
        accepted = {
            "missing with a trailing separator": lambda root: os.path.join(root, "set") + "/",
            "existing empty with a trailing separator": lambda root: os.makedirs(os.path.join(root, "set")) or
            os.path.join(root, "set") + "/",
            "existing empty": lambda root: os.makedirs(os.path.join(root, "set")) or os.path.join(root, "set"),
        }
        for label, make in accepted.items():
            with self.subTest(label):
                root = self.path("forms", label.replace(" ", "-"))
                os.makedirs(root)
                out = make(root)
                code, _, err, _ = self.marked_release(out)
                self.assertEqual(code, 0, err)
                self.assertIn("index.json", os.listdir(os.path.join(root, "set")))
                self.assertEqual(leftovers(root), [])
                self.assertEqual(sorted(os.listdir(root)), ["set", "set.signed-something"])

        def empty_subfolder(out):
            os.makedirs(os.path.join(out, "sub"))

        def link_to_empty_folder(out):
            os.makedirs(out)
            os.makedirs(out + "-elsewhere")
            os.symlink(out + "-elsewhere", os.path.join(out, "link"))

        def outdir_is_a_link(out):
            os.makedirs(out + "-real")
            os.symlink(out + "-real", out)

        refused = [("an empty subfolder", empty_subfolder, "not empty"),
                   ("a link to an empty folder", link_to_empty_folder, "not empty"),
                   ("OUTDIR a link to an empty folder", outdir_is_a_link, "link")]
        for label, make, mentions in refused:
            with self.subTest(label):
                root = self.path("forms", label.replace(" ", "-"))
                os.makedirs(root)
                out = os.path.join(root, "set")
                make(out)
                before = sorted(os.listdir(root))
                code, _, err, marked = self.marked_release(out)
                self.assertEqual(code, Q.kQnpackFailed, err)
                self.assertIn(mentions, err)
                self.assertFalse(marked, "refused before any installer is written")
                self.assertEqual(sorted(os.listdir(root)), before)

    def test_inputs_refused_before_any_installer_is_written(self):
        empty = self.path("empty-tree")
        os.makedirs(empty)
        delta = self.path("a-delta.exe")
        code, _, err = qnpack("delta", "--stub", self.stubs[-1], "--old-installer", self.previous[0], "--new",
                              self.trees[-1], "-o", delta, "--quiet")
        self.assertEqual(code, 0, err)
        copy = self.path("shipped-again.exe")
        shutil.copy(self.previous[0], copy)
        def shipped(name, sequence, digest_of=None):
            """A full installer of the 1.0 stub whose archive holds sequence."""
            payload = b"\x04\x00\x00\x00" + stored_body(varint(FULL) + digest(
                sequence if digest_of is None else digest_of) + sequence)
            path = self.path(name)
            with open(self.stubs[0], "rb") as f, open(path, "wb") as out:
                out.write(f.read() + payload + MARKER + struct.pack("<I", len(payload)))
            return path

        climbing = shipped("climbing.exe", entries([(b"a.txt", b"1"), (b"../x.txt", b"2")]))
        twice = shipped("twice.exe", entries([(b"a.txt", b"1"), (b"b.txt", b"2"), (b"a.txt", b"3")]))
        twice_folded = shipped("twice-folded.exe", entries([(b"Data/A.txt", b"1"), (b"data/a.TXT", b"2")]))
        wrong_digest = shipped("wrong-digest.exe", entries([(b"a.txt", b"1")]), digest_of=b"another")
        with open(self.previous[1], "rb") as f:
            good = f.read()
        truncated = self.path("truncated.exe")
        with open(truncated, "wb") as f:
            f.write(good[:len(good) - 200] + good[-16:])  # the trailer kept, the body cut
        cases = [
            ("the same version twice", [], [self.previous[0], copy], "same files"),
            ("a delta installer as --previous", [], [self.previous[0], delta], "a delta installer"),
            ("an empty --new", ["--new", empty], None, "no files"),
            ("an address that is not http", ["--url-base", "ftp://h/"], None, "--url-base"),
            ("an address without a host", ["--url-base", "https:///"], None, "no host"),
            ("an address with credentials", ["--url-base", "https://u:p@h/q/"], None, "credentials"),
            ("an address with a fragment", ["--url-base", "https://h/q/#x"], None, "fragment"),
            ("an address with port 99999", ["--url-base", "https://h:99999/q/"], None, "port"),
            ("a previous installer with a ../ entry", [], [self.previous[0], climbing], "unsafe entry name"),
            ("a previous installer naming a file twice", [], [self.previous[0], twice], "two entries"),
            ("a previous installer naming a file twice in another case", [], [self.previous[0], twice_folded],
             "two entries"),
            ("a previous installer whose entries miss its digest", [], [self.previous[0], wrong_digest], "digest"),
            ("a truncated previous installer", [], [self.previous[0], truncated], "truncated.exe"),
        ]
        for label, extra, previous, mentions in cases:
            with self.subTest(label):
                root = self.path("early", label.replace(" ", "-"))
                os.makedirs(root)
                out = os.path.join(root, "set")
                code, _, err, marked = self.marked_release(out, *extra, previous=previous)
                self.assertNotEqual(code, 0, err)
                self.assertIn(mentions, err)
                self.assertFalse(marked, "refused before any installer is written")
                self.assertEqual(os.listdir(root), [])

    def test_a_dot_names_the_empty_folder_itself(self):
        for label, folder, out in (("-o .", "here", "."), ("-o ./", "here-slash", "./"),
                                   ("-o DIR/.", "parent", "set/."), ("-o DIR/./", "parent-slash", "set/./")):
            with self.subTest(label):
                root = self.path("dot", folder)
                os.makedirs(os.path.join(root, "set") if "set" in out else root)
                args = self.release_args(out, previous=self.previous[:1])
                run = subprocess.run([QNPACK] + args, cwd=root, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     timeout=600)
                self.assertEqual(run.returncode, 0, run.stderr)
                target = os.path.join(root, "set") if "set" in out else root
                self.assertIn("index.json", os.listdir(target))
                code, text, err = qnpack("index", "--check", target)
                self.assertEqual(code, 0, err + text)
                self.assertEqual(leftovers(os.path.dirname(target)), [])

    def test_url_base_joins_paths_and_queries(self):
        full = "QuarnelBetaSetup-%s.exe" % NEW
        cases = [("https://h/get?f=", "https://h/get?f=" + full), ("https://h/get?", "https://h/get?" + full),
                 ("https://h/q", "https://h/q/" + full), ("https://h/q/", "https://h/q/" + full)]
        for base, url in cases:
            with self.subTest(base):
                os.makedirs(self.path("url"), exist_ok=True)
                out = self.path("url", base.replace("/", "_").replace("?", "Q").replace(":", ""))
                self.release(out, "--url-base", base, previous=self.previous[:1])
                with open(os.path.join(out, "index.json")) as f:
                    web = [f for f in json.load(f)["files"] if f["kind"] == "web"][0]
                self.assertEqual(web["url"], url)

    def test_a_job_out_of_memory_is_an_error_naming_it(self):
        tree = self.path("big-tree")
        shutil.copytree(self.trees[-1], tree)
        write(tree, "data/big.bin", os.urandom(24 << 20))
        root = self.path("oom")
        os.makedirs(root)
        out = os.path.join(root, "set")
        args = " ".join("'%s'" % a for a in self.release_args(out, "--jobs", "2", "--new", tree))
        run = subprocess.run(["bash", "-c", "ulimit -v 260000; exec '%s' %s" % (QNPACK, args)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        err = run.stderr.decode()
        self.assertEqual(run.returncode, Q.kQnpackFailed, err)
        self.assertNotIn("terminate", err)
        self.assertRegex(err, r"qnpack: error: (the full installer|the delta from .*): out of memory")
        self.assertEqual(os.listdir(root), [])


class TerminalText(ReleaseTest):
    def test_versions_from_installers_and_indexes_reach_the_terminal_escaped(self):
        hostile = "1.0\x1b]0;owned\x07\x1b[2J"
        stub = self.path("hostile-stub.exe")
        with open(stub, "wb") as f:
            f.write(versioned_stub(hostile))
        shipped = self.path("hostile-shipped.exe")
        code, _, err = qnpack("full", "--stub", stub, "--in", self.trees[0], "-o", shipped, "--quiet")
        self.assertEqual(code, 0, err)
        out = self.path("hostile-set")
        code, summary, err = qnpack(*self.release_args(out, previous=[shipped]))
        self.assertEqual(code, 0, err)
        self.assertNotIn("\x1b", summary + err)
        self.assertIn("1.0\\x1b]0;owned\\x07\\x1b[2J -> " + NEW, summary)

        with open(os.path.join(out, "index.json")) as f:
            index = json.load(f)
        delta = [e for e in index["files"] if e["kind"] == "delta"][0]
        self.assertEqual(delta["from_version"], hostile)
        installed = self.path("hostile-installed")
        shutil.copytree(self.trees[0], installed)
        with open(os.path.join(installed, "inst_ver.dat"), "wb") as f:
            f.write(bytes.fromhex(delta["requires"]))
        code, answer, err = qnpack("index", out, installed)
        self.assertEqual(code, 0, err)
        self.assertNotIn("\x1b", answer)
        self.assertIn("why: the client has version 1.0\\x1b]0;owned\\x07\\x1b[2J (identity", answer)


class OutputsNeverDestroy(ReleaseTest):
    def test_an_output_that_is_an_input_is_refused_and_a_failed_run_keeps_the_previous_output(self):
        tree = self.path("own-tree")
        shutil.copytree(self.trees[0], tree)
        stub = self.path("own-stub.exe")
        shutil.copy(self.stubs[-1], stub)
        shipped = self.path("own-shipped.exe")
        shutil.copy(self.previous[0], shipped)
        os.link(stub, self.path("stub-link.exe"))
        os.symlink(shipped, self.path("shipped-link.exe"))
        inside = os.path.join(tree, "data", "inside.exe")
        write(tree, "data/inside.exe", b"a file of the tree\n")
        full = ["full", "--stub", stub, "--in", tree, "--quiet"]
        delta = ["delta", "--stub", stub, "--old-installer", shipped, "--new", self.trees[-1], "--quiet"]
        web = ["web", "--stub", stub, "--url", "https://dl.example/q/x.exe", "--quiet"]
        cases = [
            ("full over its stub", full, stub, "is also an input"),
            ("full over a hard link to its stub", full, self.path("stub-link.exe"), "is also an input"),
            ("full over a file of its tree", full, inside, "is a file of an input"),
            ("delta over its old installer through a link", delta, self.path("shipped-link.exe"),
             "is also an input"),
            ("web over its stub", web, stub, "is also an input"),
        ]
        for label, args, output, mentions in cases:
            with self.subTest(label):
                before = {}
                for p in (stub, shipped, inside):
                    with open(p, "rb") as f:
                        before[p] = f.read()
                code, _, err = qnpack(*(args + ["-o", output]))
                self.assertEqual(code, Q.kQnpackFailed, err)
                self.assertIn(mentions, err)
                for p, content in before.items():
                    with open(p, "rb") as f:
                        self.assertEqual(f.read(), content, p)
        previous = self.path("previous-output.exe")
        with open(previous, "wb") as f:
            f.write(b"the previous output\n")
        code, _, err = qnpack("full", "--stub", stub, "--in", self.path("no-such-tree"), "-o", previous, "--quiet")
        self.assertEqual(code, Q.kQnpackFailed, err)
        with open(previous, "rb") as f:
            self.assertEqual(f.read(), b"the previous output\n")


class HostileIndex(ReleaseTest):
    def test_index_reader_refusals(self):
        with open(os.path.join(self.set_dir, "index.json")) as f:
            good = json.load(f)
        installed = self.installed(self.trees[0], "00" * 20, "hostile")

        def edited(change):
            index = json.loads(json.dumps(good))
            change(index)
            return json.dumps(index, indent=2)

        def set_field(i, key, value):
            return lambda index: index["files"][i].__setitem__(key, value)

        def second_full(index):
            index["files"].append(dict(index["files"][0], name="other-full.exe"))

        def twice_from(index):
            deltas = [f for f in index["files"] if f["kind"] == "delta"]
            deltas[1]["requires"] = deltas[0]["requires"]

        size = good["files"][0]["size"]
        cases = [
            ("a name climbing out", edited(set_field(0, "name", "../x")), "name"),
            ("an absolute name", edited(set_field(0, "name", "/etc/passwd")), "name"),
            ("a drive name", edited(set_field(0, "name", "C:\\x.exe")), "name"),
            ("a sha256 of zz", edited(set_field(0, "sha256", "zz")), "sha256"),
            ("two full installers", edited(second_full), "full"),
            ("two deltas from one identity", edited(twice_from), "requires"),
        ]
        raw = json.dumps(good, indent=2)
        for text in ("+%d" % size, "0%d" % size, "%d." % size):
            cases.append(("size %s" % text, raw.replace('"size": %d' % size, '"size": ' + text, 1), "JSON"))
        for label, text, mentions in cases:
            with self.subTest(label):
                folder = self.path("hostile", label.replace(" ", "-"))
                os.makedirs(folder)
                for name in os.listdir(self.set_dir):
                    if name != "index.json":
                        os.link(os.path.join(self.set_dir, name), os.path.join(folder, name))
                with open(os.path.join(folder, "index.json"), "w") as f:
                    f.write(text)
                code, out, err = qnpack("index", folder, installed)
                self.assertEqual(code, Q.kQnpackFailed, out)
                self.assertIn("index.json", err)
                self.assertIn(mentions, err)

    def test_a_missing_installed_path_is_an_error(self):
        code, out, err = qnpack("index", self.set_dir, self.path("no", "such", "path"))
        self.assertEqual(code, Q.kQnpackFailed, out)
        self.assertIn("no such", err)


if __name__ == "__main__":
    unittest.main()
