"""Every command line the release engineers and the other tests use is still
understood: a line that parses runs and fails only on the files it names
(exit 1, the file named), a usage error exits 2 and names the option, and
help (exit 0) lists every option of its command. Needs no stub: the files
named here do not exist, which is what tells a parsed line from a refused one.

Runs the built tool (QNPACK, else build/host/qnpack)."""
import os
import shutil
import subprocess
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
    ["reports", "access.log"],
    ["reports", "access.log", "--since", "2024-03-01", "--until", "2024-03-03"],
    ["reports", "access.log", "other.log.gz", "--html", "r.html", "--verbose", "--quiet"],
    ["reports", "access.log", "--csv", "r.csv", "--jsonl", "r.jsonl", "--keep-uid"],
    ["reports", "--since=2024-03-01", "--until=2024-03-01", "access.log", "--html=r.html"],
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
]

# What each command's help names (every option it takes).
HELP = {
    None: ["full", "delta", "web", "inspect", "extract", "release", "index", "reports"],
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
                    for name in names:
                        self.assertIn(name, out)
        code, out, _ = self.run_in_tmp(["help"])
        self.assertEqual((code, out), self.run_in_tmp(["--help"])[:2])
        # --help wins over a line that would not parse.
        self.assertEqual(self.run_in_tmp(["full", "--in", "t", "--help"])[0], OK)

    def test_a_log_on_stdin_is_read(self):
        run = subprocess.run([QNPACK, "reports", "-"], input=b"GET / HTTP/1.1\n", stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(run.returncode, OK, run.stderr)
        self.assertIn(b"Reports: 0", run.stdout)


if __name__ == "__main__":
    unittest.main()
