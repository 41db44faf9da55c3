"""Every command line the release engineers and the other tests use is still
understood: a line that parses runs and fails only on the files it names
(exit 1, the file named), a usage error exits 2 and names the option, and
help (exit 0) lists every option of its command. Needs no stub: the files
named here do not exist, which is what tells a parsed line from a refused one.

Runs the built tool (QNPACK, else build/host/qnpack)."""
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import unittest

from test_qnpack import QNPACK

OK, FAILED, USAGE = 0, 1, 2

# Lines that parse: the tool runs them and stops at the first missing file.
PARSED = [
    ["full", "--stub", "S.exe", "--in", "tree", "-o", "out.exe"],
    ["full", "--stub", "S.exe", "--in", "tree", "-o", "out.exe", "--quiet", "--flags", "2", "--dict-mib", "64"],
    ["full", "--stub=S.exe", "--in=tree", "--out=out.exe", "--flags=0x2", "--dict-mib=1"],
    ["full", "--quiet", "--out", "out.exe", "--in", "tree", "--stub", "S.exe"],
    ["delta", "--stub", "S.exe", "--old", "v1", "--new", "v2", "-o", "d.exe"],
    ["delta", "--stub", "S.exe", "--old-installer", "F.exe", "--new", "v2", "-o", "d.exe", "--jobs", "3"],
    ["delta", "--stub", "S.exe", "--old", "v1", "--new", "v2", "--out", "d.exe", "--quiet", "--dict-mib", "8"],
    ["web", "--stub", "S.exe", "--url", "https://downloads.example/QuarnelBetaSetup.exe", "-o", "w.exe"],
    ["web", "--stub", "S.exe", "--url", "http://a/1", "--url", "HTTPS://b/2", "-o", "w.exe", "--flags", "2"],
    ["web", "--stub", "S.exe", "--url=http://a/1", "-o", "w.exe", "--flags", "3", "--quiet"],
    ["inspect", "F.exe"],
    ["inspect", "F.exe", "--quiet"],
    ["extract", "F.exe", "check/"],
    ["extract", "F.exe", "check/", "--old", "v1", "--quiet"],
    ["extract", "--old", "v1", "F.exe", "check/"],
    ["release", "--stub", "S.exe", "--new", "v2", "--previous", "F.exe", "--previous", "G.exe",
     "--url-base", "https://downloads.example/1.2/", "-o", "set/"],
    ["release", "--stub", "S.exe", "--new", "v2", "--previous", "F.exe", "--url-base", "https://d.example/",
     "-o", "set/", "--jobs", "2", "--max-delta-ratio", "0.8", "--memory-mib", "512", "--dict-mib", "16", "--quiet"],
    ["release", "--stub", "S.exe", "--new", "v2", "--previous", "F.exe", "--url-base", "https://d.example/",
     "--out", "set/", "--max-delta-ratio=1.5"],
    ["index", "SET", "INSTALLED"],
    ["index", "SET", "inst_ver.dat", "--quiet"],
    # -q and -v, --progress and --no-progress on every command.
    ["full", "--stub", "S.exe", "--in", "tree", "-o", "out.exe", "-q"],
    ["full", "--stub", "S.exe", "--in", "tree", "-o=out.exe", "-v", "--progress"],
    ["delta", "--stub", "S.exe", "--old", "v1", "--new", "v2", "-o", "d.exe", "-v", "--no-progress"],
    ["web", "--stub", "S.exe", "--url", "http://a/1", "-o", "w.exe", "-q", "--no-progress"],
    ["inspect", "F.exe", "-v"],
    ["inspect", "-q", "F.exe"],
    ["extract", "F.exe", "check/", "-v", "--progress"],
    ["release", "--stub", "S.exe", "--new", "v2", "--previous", "F.exe", "--url-base", "https://d.example/",
     "-o", "set/", "-v", "--progress"],
    ["index", "SET", "INSTALLED", "-v"],
    ["index", "SET", "INSTALLED", "-q"],
    # reports writes its outputs whatever it read: its lines come last.
    ["reports", "access.log"],
    ["reports", "access.log", "--since", "2024-03-01", "--until", "2024-03-03"],
    ["reports", "access.log", "other.log.gz", "--html", "r.html", "--verbose", "--quiet"],
    ["reports", "access.log", "--csv", "r.csv", "--jsonl", "r.jsonl", "--keep-uid"],
    ["reports", "--since=2024-03-01", "--until=2024-03-01", "access.log", "--html=r.html"],
    ["reports", "access.log", "-v", "--no-progress"],
]

# Lines that do not parse, and the word the error must name.
REFUSED = [
    ([], "command"),
    (["pack"], "pack"),
    (["full", "--stub", "S.exe", "-o", "o.exe"], "--in"),
    (["full", "--in", "t", "-o", "o.exe"], "--stub"),
    (["full", "--stub", "S.exe", "--in", "t"], "-o"),
    (["full", "--stub", "", "--in", "t", "-o", "o.exe"], "--stub"),
    (["full", "--stub", "S.exe", "--in", "t", "-o", "o.exe", "--url", "http://x"], "--url"),
    (["full", "--stub", "S.exe", "--in", "t", "-o", "o.exe", "--flags", "1"], "web"),
    (["full", "--stub", "S.exe", "--in", "t", "-o", "o.exe", "--flags", "4"], "--flags"),
    (["full", "--stub", "S.exe", "--in", "t", "-o", "o.exe", "--flags", "70000"], "--flags"),
    (["full", "--stub", "S.exe", "--in", "t", "-o", "o.exe", "--flags", "two"], "--flags"),
    (["full", "--stub", "S.exe", "--in", "t", "-o", "o.exe", "--dict-mib", "0"], "--dict-mib"),
    (["full", "--stub", "S.exe", "--in", "t", "-o", "o.exe", "--dict-mib", "4096"], "--dict-mib"),
    (["full", "--stub", "S.exe", "--in", "t", "-o", "o.exe", "stray"], "stray"),
    (["full", "--stub", "S.exe", "--in", "t", "-o"], "-o"),
    (["full", "--stub", "S.exe", "--in", "t", "-o", "o.exe", "--jobs", "2"], "--jobs"),
    (["inspect", "F.exe", "--quiet=yes"], "quiet"),
    (["delta", "--stub", "S.exe", "--old", "a", "-o", "o.exe"], "--new"),
    (["delta", "--stub", "S.exe", "--new", "n", "-o", "o.exe"], "--old"),
    (["delta", "--stub", "S.exe", "--old", "a", "--old-installer", "f", "--new", "n", "-o", "o.exe"], "--old"),
    (["delta", "--stub", "S.exe", "--old", "a", "--new", "n", "-o", "o.exe", "--jobs", "0"], "--jobs"),
    (["web", "--stub", "S.exe", "-o", "o.exe"], "--url"),
    (["web", "--stub", "S.exe", "-o", "o.exe", "--url", "ftp://x/y"], "--url"),
    (["web", "--stub", "S.exe", "-o", "o.exe", "--url", "http://a b"], "--url"),
    (["web", "--stub", "S.exe", "-o", "o.exe", "--url", "http://"], "--url"),
    (["web", "--stub", "S.exe", "-o", "o.exe", "--url", "http://x", "--flags", "8"], "--flags"),
    (["inspect"], "inspect"),
    (["inspect", "a", "b"], "inspect"),
    (["extract", "a"], "extract"),
    (["extract", "a", "b", "c"], "extract"),
    (["extract", "a", "b", "--in", "c"], "--in"),
    (["release", "--stub", "S.exe", "--new", "n", "--url-base", "http://a/", "-o", "d"], "--previous"),
    (["release", "--stub", "S.exe", "--new", "n", "--previous", "F", "--url-base", "x", "-o", "d"], "--url-base"),
    (["release", "--stub", "S.exe", "--new", "n", "--previous", "F", "--url-base", "http://a/", "-o", "d",
      "--max-delta-ratio", "0"], "--max-delta-ratio"),
    (["release", "--stub", "S.exe", "--new", "n", "--previous", "F", "--url-base", "http://a/", "-o", "d",
      "--max-delta-ratio", "-1"], "--max-delta-ratio"),
    (["release", "--stub", "S.exe", "--new", "n", "--previous", "F", "--url-base", "http://a/", "-o", "d",
      "--jobs", "257"], "--jobs"),
    (["release", "--stub", "S.exe", "--new", "n", "--previous", "F", "--url-base", "http://a/", "-o", "d",
      "--memory-mib", "0"], "--memory-mib"),
    (["index", "SET"], "index"),
    (["reports"], "log"),
    (["reports", "access.log", "--since", "2024-13-01"], "--since"),
    (["reports", "access.log", "--since", "2024-03-02", "--until", "2024-03-01"], "--since"),
    (["reports", "access.log", "--csv", "r.csv"], "QNPACK_UID_KEY"),
    (["reports", "access.log", "--jsonl", "r.jsonl", "--uid-key-file", "missing.key"], "missing.key"),
    (["reports", "access.log", "--html"], "--html"),
    (["reports", "access.log", "--frobnicate", "x"], "--frobnicate"),
    # An option that takes one value, given twice.
    (["full", "--stub", "S.exe", "--in", "t", "-o", "a.exe", "-o", "b.exe"], "--out"),
    (["full", "--stub", "S.exe", "--in", "t", "-o", "a.exe", "--out=b.exe"], "--out"),
    (["web", "--stub", "S.exe", "--stub", "T.exe", "--url", "http://a/", "-o", "w.exe"], "--stub"),
    (["release", "--stub", "S.exe", "--new", "n", "--previous", "F", "--url-base", "http://a/", "-o", "d",
      "--jobs", "2", "--jobs", "3"], "--jobs"),
    (["reports", "access.log", "--csv", "a.csv", "--csv", "b.csv", "--keep-uid"], "--csv"),
    (["full", "--stub", "S.exe", "--in", "t", "-o", "o.exe", "--progress", "--no-progress"], "--progress"),
    (["release", "--stub", "S.exe", "--new", "n", "--previous", "F", "--url-base", "http://a/", "-o", "-"],
     "folder"),
    (["help", "nosuch"], "nosuch"),
]

# Arguments a command does not take are named in the order they were given.
NOT_EXPECTED = [
    (["full", "--stub", "S.exe", "--in", "t", "-o", "o.exe", "--jobs", "2"], "not expected: --jobs 2"),
    (["full", "--stub", "S.exe", "--in", "t", "-o", "o.exe", "stray", "x"], "not expected: stray x"),
    (["extract", "a", "b", "c", "d"], "not expected: c d"),
]

# What each command's help names (every option it takes).
HELP = {
    None: ["full", "delta", "web", "inspect", "extract", "release", "index", "reports", "--version"],
    "full": ["--stub", "--in", "-o", "--flags", "--dict-mib", "--quiet"],
    "delta": ["--stub", "--old", "--old-installer", "--new", "-o", "--flags", "--jobs", "--dict-mib", "--quiet"],
    "web": ["--stub", "--url", "-o", "--flags", "--quiet"],
    "inspect": ["FILE", "--quiet"],
    "extract": ["FILE", "DIR", "--old", "--quiet"],
    "release": ["--stub", "--new", "--previous", "--url-base", "-o", "--jobs", "--max-delta-ratio", "--memory-mib",
                "--dict-mib", "--quiet"],
    "index": ["SET", "INSTALLED", "--quiet"],
    "reports": ["--since", "--until", "--csv", "--jsonl", "--html", "--uid-key-file", "--keep-uid", "--verbose",
                "--quiet"],
}
# What every command's help names besides its own options.
EVERY_COMMAND = ["-q", "--quiet", "-v", "--verbose", "--progress", "--no-progress"]


def same_order(run):
    """The help lists the options an option excludes in no fixed order."""
    code, out, err = run
    lines = []
    for line in out.split("\n"):
        head, sep, names = line.partition(" Excludes: ")
        lines.append(head + sep + " ".join(sorted(names.split())) if sep else line)
    return code, "\n".join(lines), err


class CommandLines(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(QNPACK):
            self.fail("qnpack has not been built: %s" % QNPACK)
        self.tmp = tempfile.mkdtemp(prefix="qnpack-lines-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def run_in_tmp(self, args, env=None):
        run = subprocess.run([QNPACK] + args, cwd=self.tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=60, env=dict(os.environ, **(env or {})))
        return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")

    def test_lines_in_use_parse_and_stop_at_the_missing_file(self):
        env = {"QNPACK_UID_KEY": ""}
        for args in PARSED:
            with self.subTest(args=" ".join(args)):
                code, _, err = self.run_in_tmp(args, env)
                self.assertEqual(code, FAILED, err)
                self.assertRegex(err, r"^qnpack: error: .*(S\.exe|F\.exe|SET|access\.log)", err)
                if args[0] != "reports":  # reports writes its summary whatever it could read
                    self.assertEqual(os.listdir(self.tmp), [], "nothing is written before the inputs are read")

    def test_usage_errors_exit_2_and_name_the_fault(self):
        env = {"QNPACK_UID_KEY": ""}
        for args, mentions in REFUSED:
            with self.subTest(args=" ".join(args)):
                code, out, err = self.run_in_tmp(args, env)
                self.assertEqual(code, USAGE, err)
                self.assertEqual(out, "")
                self.assertIn(mentions.lower(), err.lower())
                self.assertTrue(err.startswith("qnpack: error: "), err)

    def test_help_lists_every_option_of_its_command(self):
        for command, names in HELP.items():
            for spelling in (["--help"], ["-h"]):
                args = ([command] if command else []) + spelling
                with self.subTest(args=" ".join(args)):
                    code, out, err = self.run_in_tmp(args)
                    self.assertEqual((code, err), (OK, ""))
                    for name in names + (EVERY_COMMAND if command else []):
                        self.assertIn(name, out)
        code, out, _ = self.run_in_tmp(["help"])
        self.assertEqual((code, out), self.run_in_tmp(["--help"])[:2])
        # --help wins over a line that would not parse.
        self.assertEqual(self.run_in_tmp(["full", "--in", "t", "--help"])[0], OK)

    def test_arguments_not_taken_are_named_in_their_order(self):
        for args, message in NOT_EXPECTED:
            with self.subTest(args=" ".join(args)):
                code, _, err = self.run_in_tmp(args)
                self.assertEqual(code, USAGE, err)
                self.assertIn(message, err)

    def test_version_and_help_of_a_command(self):
        code, out, err = self.run_in_tmp(["--version"])
        self.assertEqual((code, err), (OK, ""))
        self.assertRegex(out, r"^qnpack \d+\.\d+\S*\n")
        for command in HELP:
            if command:
                with self.subTest(command=command):
                    self.assertEqual(same_order(self.run_in_tmp(["help", command])),
                                     same_order(self.run_in_tmp([command, "--help"])))
        self.assertNotEqual(self.run_in_tmp(["help", "release"])[1], self.run_in_tmp(["--help"])[1])

    def test_a_log_on_stdin_is_read(self):
        run = subprocess.run([QNPACK, "reports", "-"], input=b"GET / HTTP/1.1\n", stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(run.returncode, OK, run.stderr)
        self.assertIn(b"Reports: 0", run.stdout)


# Any bytes do as a stub for the packing commands; the payload goes behind.
FAKE_STUB = b"MZ" + bytes(range(256)) * 8


def make_tree(root, size):
    """A tree of a few files; the largest holds size bytes of compressible
    but not trivial data, so that compressing it takes a while."""
    os.makedirs(os.path.join(root, "sub"))
    words = [b"alpha", b"beta", b"gamma", b"delta", b"epsilon", b"zeta", b"eta", b"theta"]
    state, big = 7, bytearray()
    while len(big) < size:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        big += words[state % 8] + bytes([state >> 16 & 0xFF])
    for name, data in (("a.txt", b"hello\n"), ("sub/b.bin", bytes(big[:size]))):
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)


class StreamsAndMessages(unittest.TestCase):
    """What the command line does with real (small) inputs: "-" for the
    standard streams, -o=FILE, progress when asked, -v, and errors that
    name the file and the reason."""

    def setUp(self):
        if not os.path.exists(QNPACK):
            self.fail("qnpack has not been built: %s" % QNPACK)
        self.tmp = tempfile.mkdtemp(prefix="qnpack-streams-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.stub = os.path.join(self.tmp, "stub.exe")
        with open(self.stub, "wb") as f:
            f.write(FAKE_STUB)
        self.tree = os.path.join(self.tmp, "tree")
        make_tree(self.tree, 3 << 20)

    def run_qnpack(self, args, stdin=None):
        run = subprocess.run([QNPACK] + args, cwd=self.tmp, input=stdin, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=600)
        return run.returncode, run.stdout, run.stderr.decode("utf-8", "replace")

    def full(self, out, *extra):
        return self.run_qnpack(["full", "--stub", self.stub, "--in", self.tree, "-o", out] + list(extra))

    def test_dash_is_standard_output_and_input(self):
        code, _, err = self.full("file.exe")
        self.assertEqual(code, OK, err)
        with open(os.path.join(self.tmp, "file.exe"), "rb") as f:
            written = f.read()
        code, out, err = self.full("-")
        self.assertEqual((code, err), (OK, ""))
        self.assertEqual(out, written, "-o - writes the same bytes to standard output")
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "-")))
        from_file = self.run_qnpack(["inspect", "file.exe"])
        self.assertEqual(from_file[0], OK, from_file[2])
        self.assertEqual(self.run_qnpack(["inspect", "-"], stdin=written), from_file)
        code, _, err = self.run_qnpack(["extract", "-", "check"], stdin=written)
        self.assertEqual(code, OK, err)
        with open(os.path.join(self.tmp, "check", "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"hello\n")

    def test_output_to_a_terminal_is_refused(self):
        master, slave = pty.openpty()
        try:
            run = subprocess.run([QNPACK, "full", "--stub", self.stub, "--in", self.tree, "-o", "-"], cwd=self.tmp,
                                 stdout=slave, stderr=subprocess.PIPE, timeout=600)
        finally:
            os.close(slave)
            os.close(master)
        self.assertEqual(run.returncode, USAGE)
        self.assertIn(b"terminal", run.stderr)

    def test_short_option_with_equals_sign(self):
        code, _, err = self.run_qnpack(["full", "--stub", self.stub, "--in", self.tree, "-o=y.exe"])
        self.assertEqual(code, OK, err)
        self.assertTrue(os.path.exists(os.path.join(self.tmp, "y.exe")))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "=y.exe")))

    def test_progress_when_asked_also_without_a_terminal(self):
        code, _, err = self.full("a.exe", "--progress")
        self.assertEqual(code, OK, err)
        self.assertRegex(err, r"compressing \(x86 filter\)\s+\d+%", "progress while compressing")
        self.assertIn("reading files", err)
        for extra in ([], ["--no-progress"], ["-q"]):
            with self.subTest(extra=extra):
                code, _, err = self.full("b.exe", *extra)
                self.assertEqual((code, err), (OK, ""))

    def test_verbose_names_what_was_written(self):
        code, _, err = self.full("v.exe", "-v")
        self.assertEqual(code, OK, err)
        size = os.path.getsize(os.path.join(self.tmp, "v.exe"))
        self.assertIn("v.exe", err)
        self.assertIn(str(size), err)

    def test_errors_name_the_file_and_the_reason(self):
        os.makedirs(os.path.join(self.tmp, "folder"))
        cases = [
            (["full", "--stub", "folder", "--in", self.tree, "-o", "x.exe"], "folder: ", "is a directory"),
            (["inspect", "folder"], "folder: ", "is a directory"),
            (["full", "--stub", "nothere.exe", "--in", self.tree, "-o", "x.exe"], "nothere.exe: ",
             "No such file or directory"),
            (["reports", "missing.log"], "missing.log: ", "No such file or directory"),
            (["reports", "folder"], "folder: ", "is a directory"),
        ]
        for args, name, reason in cases:
            with self.subTest(args=" ".join(args)):
                code, _, err = self.run_qnpack(args)
                self.assertEqual(code, FAILED, err)
                self.assertIn(name, err)
                self.assertIn(reason, err)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "x.exe")))

    def test_a_product_version_too_long_for_the_names_is_refused_first(self):
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from versioned_stub import versioned_stub
        stub = os.path.join(self.tmp, "long.exe")
        with open(stub, "wb") as f:
            f.write(versioned_stub("1.0.0." + "1" * 300))
        # Neither the shipped installer nor the new tree exists: the version
        # is refused before either is read.
        code, _, err = self.run_qnpack(["release", "--stub", stub, "--new", "absent", "--previous", "gone.exe",
                                        "--url-base", "https://d.example/", "-o", "set"])
        self.assertEqual(code, FAILED, err)
        self.assertIn("ProductVersion", err)
        self.assertNotIn("gone.exe", err)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["long.exe", "stub.exe", "tree"])


if __name__ == "__main__":
    unittest.main()
