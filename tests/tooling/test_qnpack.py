"""Round trips and refusals of the release tool qnpack.

Runs the built tool (QNPACK, else build/host/qnpack) on fixture trees that
each test makes itself. The installer stub is QN_WIN_DIR/QuarnelBetaSetup.exe;
a stub, openssl or osslsigncode that is missing fails the tests (./run build
and scripts/setup.sh provide them), so that no round trip runs on a stand-in.
"""
import hashlib
import os
import pty
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("QN_SOURCE_DIR") or os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__))))
QNPACK = os.environ.get("QNPACK") or os.path.join(SOURCE_DIR, "build", "host", "qnpack")
WIN_DIR = os.environ.get("QN_WIN_DIR") or os.path.join(SOURCE_DIR, "build", "win")
REAL_STUB = os.path.join(WIN_DIR, "QuarnelBetaSetup.exe")
sys.path[:0] = [os.path.join(SOURCE_DIR, "tests", "harness"), os.path.join(SOURCE_DIR, "tests", "e2e")]

from extract_support import MARKER, full_archive, stored_body  # noqa: E402
from result_codes import Q  # noqa: E402


def qnpack(*args, stderr=subprocess.PIPE):
    run = subprocess.run([QNPACK] + [os.fsencode(a) if isinstance(a, bytes) else a for a in args],
                         stdout=subprocess.PIPE, stderr=stderr, timeout=600)
    return run.returncode, run.stdout.decode("utf-8", "replace"), (run.stderr or b"").decode("utf-8", "replace")


def write(root, name, data):
    """Writes a file below root; name may be bytes (for names that are not UTF-8)."""
    path = os.path.join(os.fsencode(root), os.fsencode(name))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read_tree(root):
    """Every file below root: relative name (bytes) -> content."""
    files = {}
    base = os.fsencode(root)
    for directory, _, names in os.walk(base):
        for n in names:
            path = os.path.join(directory, n)
            with open(path, "rb") as f:
                files[os.path.relpath(path, base)] = f.read()
    return files


def pseudo_code(rng, n):
    """Bytes with the look of machine code: small opcodes and near calls."""
    out = bytearray(rng.randrange(16) for _ in range(n))
    for i in range(0, n - 5, 23):
        out[i] = 0xE8
        out[i + 1:i + 5] = struct.pack("<i", rng.randrange(-4096, 4096))
    return bytes(out)


def fixture_v1(root):
    rng = random.Random(1)
    os.makedirs(root, exist_ok=True)
    write(root, "QuarnelBeta.exe", pseudo_code(rng, 150000))
    write(root, "empty.txt", b"")
    write(root, "data/empty/also-empty", b"")
    write(root, "/".join("level%d" % i for i in range(30)) + "/deep.txt", b"deep\n")
    write(root, "Gr\u00fc\u00dfe/\u65e5\u672c\u8a9e \U0001F3B5.txt", "stra\u00dfe\n".encode())
    write(root, "data/locale/en.txt", b"hello world\n" * 500)
    write(root, "data/random.bin", bytes(rng.randrange(256) for _ in range(20000)))


def fixture_v2(root):
    """v1 with changed, added, moved and removed files."""
    fixture_v1(root)
    rng = random.Random(2)
    with open(os.path.join(root, "QuarnelBeta.exe"), "rb") as f:
        code = bytearray(f.read())
    code[5000:5000] = pseudo_code(rng, 3000)  # inserted code shifts every call after it
    for i in range(40000, 41000, 50):
        code[i] ^= 0x20
    write(root, "QuarnelBeta.exe", bytes(code))
    write(root, "data/locale/de.txt", b"hallo welt\n" * 500)
    os.rename(os.path.join(root, "data/random.bin"), os.path.join(root, "data/moved.bin"))
    os.remove(os.path.join(root, "empty.txt"))
    write(root, "new-empty", b"")


class QnpackTest(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(QNPACK):
            self.fail("qnpack has not been built: %s" % QNPACK)
        if not os.path.exists(REAL_STUB):
            self.fail("the Windows stub has not been built (./run build builds it): %s" % REAL_STUB)
        self.tmp = tempfile.mkdtemp(prefix="qnpack-test-")
        self.stub = os.path.join(self.tmp, "stub.exe")
        shutil.copy(REAL_STUB, self.stub)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def ok(self, *args):
        code, out, err = qnpack(*args)
        self.assertEqual(code, 0, "qnpack %s failed: %s" % (" ".join(map(str, args)), err))
        return out

    def full(self, tree, out, *extra):
        self.ok("full", "--stub", self.stub, "--in", tree, "-o", out, "--quiet", *extra)
        return out

    def delta(self, old, new, out, *extra):
        self.ok("delta", "--stub", self.stub, "--old", old, "--new", new, "-o", out, "--quiet", *extra)
        return out


class RoundTrip(QnpackTest):
    def assertSameTree(self, expected_root, actual_root):
        expected, actual = read_tree(expected_root), read_tree(actual_root)
        self.assertEqual(sorted(expected), sorted(actual))
        for name in expected:
            self.assertEqual(expected[name], actual[name], name)

    def test_full_then_extract_reproduces_the_tree(self):
        fixture_v1(self.path("v1"))
        installer = self.full(self.path("v1"), self.path("full.exe"))
        with open(installer, "rb") as f:
            image = f.read()
        with open(self.stub, "rb") as f:
            self.assertTrue(image.startswith(f.read()), "the installer starts with the stub")
        self.assertEqual(image[-16:-4], MARKER)
        payload_length = struct.unpack("<I", image[-4:])[0]
        self.assertEqual(image[-16 - payload_length:][:4], b"\x04\x00\x00\x00")
        report = self.ok("inspect", installer)
        self.assertIn("archive: full (0x201)", report)
        self.assertIn("filter 1 (x86)", report)
        self.assertIn("entry sequence digest: good", report)
        self.ok("extract", installer, self.path("out"))
        self.assertSameTree(self.path("v1"), self.path("out"))

    def test_delta_then_extract_reproduces_the_new_tree(self):
        fixture_v1(self.path("v1"))
        fixture_v2(self.path("v2"))
        os.makedirs(self.path("empty"))
        cases = [("v1", "v2"), ("v2", "v1"), ("v1", "v1"), ("empty", "v1"), ("v1", "empty")]
        # Each kind names its tag; the default names the one it chose.
        kinds = [(["--patch-kind", "plain"], ("GBSDIF42",)), (["--patch-kind", "dictionary"], ("QNLZDIC1",)),
                 ([], ("GBSDIF42", "QNPEREF1", "QNLZDIC1"))]
        for old, new in cases:
            for kind, tags in kinds:
                with self.subTest(old=old, new=new, kind=kind):
                    installer = self.delta(self.path(old), self.path(new), self.path("d.exe"), *kind)
                    report = self.ok("inspect", installer)
                    self.assertIn("archive: delta (0x101)", report)
                    self.assertTrue(any("patch kind: " + tag in report for tag in tags), report)
                    out = self.path("out-%s-%s-%d" % (old, new, len(kind)))
                    self.ok("extract", installer, out, "--old", self.path(old))
                    if new == "empty":
                        self.assertEqual(read_tree(out), {})
                    else:
                        self.assertSameTree(self.path(new), out)

    def test_patch_kinds(self):
        """Every kind round-trips a tree holding an executable (the stub, with
        code inserted in the new version); "auto" is never larger than
        "plain" or "dictionary". On trees without executables it never
        writes the predicting patch: it writes the very installer "plain"
        does, or the dictionary patch where that is smaller."""
        with open(self.stub, "rb") as f:
            exe = f.read()
        third = len(exe) // 3
        for name, fixture, app in (("v1", fixture_v1, exe), ("v2", fixture_v2, exe[:third] + b"\x90" * 64 + exe[third:])):
            fixture(self.path(name))
            with open(self.path(name, "app.exe"), "wb") as f:
                f.write(app)
        sizes = {}
        for kind in ("plain", "auto", "dictionary"):
            with self.subTest(kind=kind):
                installer = self.delta(self.path("v1"), self.path("v2"), self.path(kind + ".exe"), "--patch-kind", kind)
                sizes[kind] = os.path.getsize(installer)
                self.assertIn("patch kind: ", self.ok("inspect", installer))
                out = self.path("out-" + kind)
                self.ok("extract", installer, out, "--old", self.path("v1"))
                self.assertSameTree(self.path("v2"), out)
        self.assertLessEqual(sizes["auto"], sizes["plain"])
        self.assertLessEqual(sizes["auto"], sizes["dictionary"])
        for name in ("v1", "v2"):
            os.remove(self.path(name, "app.exe"))
        images = []
        for kind in ("plain", "auto"):
            with open(self.delta(self.path("v1"), self.path("v2"), self.path(kind + ".exe"), "--patch-kind", kind), "rb") as f:
                images.append(f.read())
        report = self.ok("inspect", self.path("auto.exe"))
        self.assertNotIn("QNPEREF1", report)
        if "QNLZDIC1" in report:
            self.assertLess(len(images[1]), len(images[0]))
        else:
            self.assertEqual(images[0], images[1])

    def test_delta_is_much_smaller_than_full(self):
        fixture_v1(self.path("v1"))
        fixture_v2(self.path("v2"))
        full = os.path.getsize(self.full(self.path("v2"), self.path("full.exe")))
        delta = os.path.getsize(self.delta(self.path("v1"), self.path("v2"), self.path("delta.exe")))
        stub = os.path.getsize(self.stub)
        self.assertLess(delta - stub, (full - stub) / 4)

    def test_output_inside_the_tree_is_not_packed(self):
        fixture_v1(self.path("v1"))
        before = read_tree(self.path("v1"))
        installer = self.full(self.path("v1"), self.path("v1", "QuarnelBetaSetup.exe"))
        self.ok("extract", installer, self.path("out"))
        self.assertEqual(read_tree(self.path("out")), before)

    def test_empty_tree(self):
        os.makedirs(self.path("empty"))
        installer = self.full(self.path("empty"), self.path("empty.exe"))
        report = self.ok("inspect", installer)
        self.assertIn("entries: 0", report)
        self.assertIn("stored, filter 0", report)
        self.ok("extract", installer, self.path("out"))
        self.assertEqual(read_tree(self.path("out")), {})

    def test_web_installer_carries_the_addresses(self):
        out = self.path("web.exe")
        self.ok("web", "--stub", self.stub, "--url", "http://127.0.0.1:8080/QuarnelBetaSetup.exe",
                "--url", "https://dl.example/QuarnelBetaSetup.exe", "-o", out, "--flags", "2")
        report = self.ok("inspect", out)
        self.assertIn("flags 0x3 (web installer, no replace question)", report)
        self.assertIn("the installer downloads from address 2", report)
        self.assertIn("2: https://dl.example/QuarnelBetaSetup.exe", report)
        code, _, err = qnpack("extract", out, self.path("x"))
        self.assertNotEqual(code, 0)
        self.assertIn("web installer", err)

    def test_delta_refuses_a_changed_old_file(self):
        fixture_v1(self.path("v1"))
        fixture_v2(self.path("v2"))
        installer = self.delta(self.path("v1"), self.path("v2"), self.path("d.exe"))
        shutil.copytree(self.path("v1"), self.path("installed"))
        write(self.path("installed"), "data/locale/en.txt", b"edited by the user\n")
        code, _, err = qnpack("extract", installer, self.path("out"), "--old", self.path("installed"))
        self.assertEqual(code, Q.kQnpackFailed)
        self.assertIn("data/locale/en.txt", err)
        self.assertFalse(os.path.exists(self.path("out")))
        code, _, err = qnpack("extract", installer, self.path("out"))
        self.assertEqual(code, Q.kQnpackFailed)
        self.assertIn("--old", err)


class Determinism(QnpackTest):
    def test_packing_twice_gives_identical_files(self):
        fixture_v1(self.path("v1"))
        fixture_v2(self.path("v2"))
        # The same tree made in another order: listing order must not matter.
        os.makedirs(self.path("v1-again"))
        names = sorted(read_tree(self.path("v1")).items(), reverse=True)
        for name, data in names:
            write(self.path("v1-again"), name, data)
        first = self.full(self.path("v1"), self.path("a.exe"))
        second = self.full(self.path("v1-again"), self.path("b.exe"))
        d1 = self.delta(self.path("v1"), self.path("v2"), self.path("d1.exe"))
        d2 = self.delta(self.path("v1-again"), self.path("v2"), self.path("d2.exe"))
        one = self.delta(self.path("v1"), self.path("v2"), self.path("d-one.exe"), "--jobs", "1")
        two = self.delta(self.path("v1"), self.path("v2"), self.path("d-two.exe"), "--jobs", "2")
        for a, b in ((first, second), (d1, d2), (d1, one), (d1, two)):
            with open(a, "rb") as fa, open(b, "rb") as fb:
                self.assertEqual(hashlib.sha256(fa.read()).digest(), hashlib.sha256(fb.read()).digest(), b)


class Signed(QnpackTest):
    def test_signed_installer_still_yields_its_payload(self):
        for tool in ("openssl", "osslsigncode"):
            if not shutil.which(tool):
                self.fail(tool + " is not installed (scripts/setup.sh installs it)")
        fixture_v1(self.path("v1"))
        installer = self.full(self.path("v1"), self.path("unsigned.exe"))
        key, cert, signed = self.path("k.pem"), self.path("c.pem"), self.path("signed.exe")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=Quarnel Test Signing"], check=True, capture_output=True)
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", installer, "-out", signed],
                       check=True, capture_output=True)
        self.assertGreater(os.path.getsize(signed), os.path.getsize(installer))
        report = self.ok("inspect", signed)
        self.assertNotIn(" 0 bytes after the trailer", report)
        self.assertIn("entry sequence digest: good", report)
        self.ok("extract", signed, self.path("out"))
        self.assertEqual(read_tree(self.path("v1")), read_tree(self.path("out")))


class Refusals(QnpackTest):
    def assertRefused(self, args, mentions, out):
        code, _, err = qnpack(*args)
        self.assertNotEqual(code, 0)
        lines = err.strip().splitlines()
        self.assertEqual(len(lines), 1, err)
        self.assertTrue(lines[0].startswith("qnpack: error: "), err)
        self.assertIn(mentions, lines[0])
        self.assertFalse(os.path.exists(out), "an output was written")
        leftovers = [n for n in os.listdir(os.path.dirname(out)) if ".qnpack-" in n]
        self.assertEqual(leftovers, [])

    def test_bad_trees_are_refused_by_name_and_nothing_is_written(self):
        cases = [
            ("colon", [("a/b:c", b"x")], "a/b:c"),
            ("backslash", [("back\\slash", b"x")], "back\\slash"),
            ("question mark", [("what?", b"x")], "what?"),
            ("too long", [("d" * 200 + "/" + "n" * 60, b"x")], "d" * 200),
            ("not UTF-8", [(b"caf\xe9.txt", b"x")], "caf"),
            ("case clash", [("Readme.txt", b"1"), ("README.txt", b"2")], "eadme.txt"),
            ("file and directory clash", [("Data", b"1"), ("data/x", b"2")], "Data"),
            ("device name", [("bin/nul.txt", b"x")], "bin/nul.txt"),
            ("device name, bare", [("CON", b"x")], "CON"),
            ("trailing dot", [("a", b"1"), ("a.", b"2")], "a."),
            ("trailing space in a directory", [("data /x", b"1")], "data /x"),
            ("case clash beyond ASCII", [("\u00e4.txt", b"1"), ("\u00c4.txt", b"2")], ".txt"),
            ("superscript device name", [("COM\u00b9", b"x")], "COM\u00b9"),
        ]
        for label, files, mentions in cases:
            with self.subTest(label):
                tree = self.path("tree-" + label.replace(" ", "-"))
                os.makedirs(tree)
                for name, data in files:
                    write(tree, name, data)
                out = self.path("out.exe")
                self.assertRefused(["full", "--stub", self.stub, "--in", tree, "-o", out], mentions, out)
                self.assertRefused(["delta", "--stub", self.stub, "--old", tree, "--new", tree, "-o", out],
                                   mentions, out)

    def test_links_and_special_files_are_refused(self):
        cases = [
            ("file link", lambda t: os.symlink("/etc/hostname", os.path.join(t, "link")), "link"),
            ("directory link", lambda t: os.symlink("/etc", os.path.join(t, "dirlink")), "dirlink"),
            ("fifo", lambda t: os.mkfifo(os.path.join(t, "pipe")), "pipe"),
        ]
        for label, make, mentions in cases:
            with self.subTest(label):
                tree = self.path("tree-" + label.replace(" ", "-"))
                os.makedirs(tree)
                write(tree, "ok.txt", b"fine")
                make(tree)
                out = self.path("out.exe")
                self.assertRefused(["full", "--stub", self.stub, "--in", tree, "-o", out], mentions, out)

    def test_sizes_the_installer_cannot_hold_are_refused(self):
        cases = [
            ("file of 4 GiB", [("big.bin", 4 << 30)], "big.bin"),
            ("archive of 2 GiB", [("part1.bin", 1 << 30), ("part2.bin", 1 << 30)], "2 GiB"),
        ]
        for label, files, mentions in cases:
            with self.subTest(label):
                tree = self.path("tree-" + label.replace(" ", "-"))
                os.makedirs(tree)
                for name, size in files:
                    with open(os.path.join(tree, name), "wb") as f:
                        f.truncate(size)  # sparse: refused before it is read
                out = self.path("out.exe")
                self.assertRefused(["full", "--stub", self.stub, "--in", tree, "-o", out], mentions, out)

    def test_usage_errors(self):
        out = self.path("out.exe")
        fixture_v1(self.path("v1"))
        cases = [
            (["full", "--stub", self.stub, "-o", out], "--in"),
            (["full", "--stub", self.path("missing.exe"), "--in", self.path("v1"), "-o", out], "missing.exe"),
            (["full", "--stub", self.stub, "--in", self.path("nowhere"), "-o", out], "nowhere"),
            (["full", "--stub", self.stub, "--in", self.path("v1"), "-o", out, "--flags", "1"], "web"),
            (["web", "--stub", self.stub, "-o", out, "--url", "file:///etc/passwd"], "http"),
            (["frobnicate"], "frobnicate"),
            (["delta", "--stub", self.stub, "--old", self.path("v1"), "--new", self.path("v1"), "-o", out,
              "--patch-kind", "pe"], "--patch-kind"),
        ]
        for args, mentions in cases:
            with self.subTest(args=args):
                self.assertRefused(args, mentions, out)
        missing_dir = self.path("no", "such", "dir", "out.exe")
        code, _, err = qnpack("full", "--stub", self.stub, "--in", self.path("v1"), "-o", missing_dir)
        self.assertNotEqual(code, 0)
        self.assertIn("qnpack: error: ", err)

    def test_help_for_each_command(self):
        for command in ("full", "delta", "web", "inspect", "extract"):
            with self.subTest(command):
                code, out, _ = qnpack(command, "--help")
                self.assertEqual(code, 0)
                self.assertIn("Usage: qnpack " + command, out)
        code, out, _ = qnpack("--help")
        self.assertEqual(code, 0)
        self.assertIn("delta", out)


def stored_installer(stub, entries):
    """An installer whose archive holds the given (name bytes, data) entries as they are."""
    payload = b"\x04\x00\x00\x00" + stored_body(full_archive(entries))
    return stub + payload + MARKER + struct.pack("<I", len(payload))


class ExtractSafety(QnpackTest):
    def test_names_that_leave_the_directory_are_refused(self):
        with open(self.stub, "rb") as f:
            stub = f.read()
        cases = [b"../escaped.txt", b"/tmp/qnpack-absolute.txt", b"ok/../../escaped.txt", b"c:/x", b"..\\escaped.txt"]
        for name in cases:
            with self.subTest(name=name):
                installer = self.path("crafted.exe")
                with open(installer, "wb") as f:
                    f.write(stored_installer(stub, [(b"fine.txt", b"1"), (name, b"evil")]))
                target = self.path("target", "inner")
                code, _, err = qnpack("extract", installer, target)
                self.assertEqual(code, Q.kQnpackFailed)
                self.assertIn("outside", err)
                self.assertFalse(os.path.exists(self.path("target", "escaped.txt")))
                self.assertFalse(os.path.exists(target), "nothing is written when one name is bad")

    def test_a_link_inside_the_directory_is_not_followed(self):
        fixture_v1(self.path("v1"))
        installer = self.full(self.path("v1"), self.path("full.exe"))
        outside = self.path("outside")
        os.makedirs(outside)
        target = self.path("target")
        os.makedirs(target)
        os.symlink(outside, os.path.join(target, "data"))
        code, _, err = qnpack("extract", installer, target)
        self.assertEqual(code, Q.kQnpackFailed)
        self.assertIn("data", err)
        self.assertEqual(os.listdir(outside), [])


class Progress(QnpackTest):
    def run_on_terminal(self, *args):
        master, slave = pty.openpty()
        try:
            run = subprocess.run([QNPACK] + list(args), stdout=subprocess.PIPE, stderr=slave, timeout=600)
            os.close(slave)
            slave = None
            chunks = []
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                chunks.append(chunk)
            return run.returncode, b"".join(chunks).decode("utf-8", "replace")
        finally:
            if slave is not None:
                os.close(slave)
            os.close(master)

    def test_progress_only_on_a_terminal_and_not_when_quiet(self):
        fixture_v1(self.path("v1"))
        code, shown = self.run_on_terminal("full", "--stub", self.stub, "--in", self.path("v1"), "-o",
                                           self.path("a.exe"))
        self.assertEqual(code, 0)
        self.assertIn("compressing", shown)
        code, shown = self.run_on_terminal("full", "--stub", self.stub, "--in", self.path("v1"), "-o",
                                           self.path("b.exe"), "--quiet")
        self.assertEqual(code, 0)
        self.assertEqual(shown.strip(), "")
        code, _, err = qnpack("full", "--stub", self.stub, "--in", self.path("v1"), "-o", self.path("c.exe"))
        self.assertEqual(code, 0)
        self.assertEqual(err, "")


if __name__ == "__main__":
    unittest.main()
