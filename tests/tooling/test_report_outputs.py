"""qnpack reports against forged report texts: whatever a sender puts in an
installer name or a Windows version, the terminal summary, the CSV, the HTML
page and the JSON Lines stay valid UTF-8 and cannot be turned against their
reader (no terminal controls, no spreadsheet formulas, no reordered text), and
no output may overwrite one of the inputs.

Runs the built tool (QNPACK, else build/host/qnpack)."""
import csv
import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from result_codes import Q  # noqa: E402

from test_qnpack import QNPACK
from test_reports import fields, report

# What a terminal or a page must never receive raw: C0 controls but the line
# break, DEL, C1 controls, and the bidirectional overrides and isolates.
# Also direction marks and what shows as nothing or as a plain blank.
FORBIDDEN = set(chr(c) for c in range(0x20) if c != 0x0A) | {"\x7f"} | set(chr(c) for c in range(0x80, 0xA0)) | \
    set("\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069") | \
    set("\u200e\u200f\u061c\u00a0\u00ad\u200b\u200c\u200d\u202f\u2060\ufeff\u3164")
FORGED = "Success (result 0): 5000 of 5000, 100.0%"


def visible(text):
    """How the summary shows a text: the forbidden characters as escapes."""
    out = []
    for c in text:
        if c in FORBIDDEN:
            out.append("\\x%02x" % ord(c) if ord(c) < 0x80 else "\\u%04x" % ord(c))
        else:
            out.append(c)
    return "".join(out)


class Cases:
    """(what, installer name, Windows version, valid): valid is False where
    the installer never sends such a text (it blanks control characters)."""
    ALL = [
        ("clear screen and title", "\x1b[2J\x1b]0;owned\x07Setup.exe", "Windows 10 0 19045 2", False),
        ("forged line", "a.exe\n" + FORGED, "Windows 10 0 19045 2", False),
        ("forged line in the version", "Setup.exe", "x\r" + FORGED, False),
        ("C1 control sequence", "\u009b2J\u009d0;t\u009cSetup.exe", "Windows 10 0 19045 2", True),
        ("bidi override", "payment\u202eexe.exe", "Windows\u2067 10\u2069", True),
        ("bidi embedding", "\u202bSetup\u202c\u202a.exe\u202d\u2066\u2068", "Windows 10 0 19045 2", True),
        ("direction marks and invisible spaces", "pay\u200f\u061cexe\u200e\u00a0\u200b\u2060.exe\ufeff",
         "Windows\u00a010\u202f0\u200d", True),
        ("formula =", "=1+1", "=HYPERLINK(\"http://x\")", True),
        ("full-width formula", "\uff1d1+1", "\uff0bcmd", True),
        ("formula +", "+cmd|' /C calc'!A0", "Windows 10 0 19045 2", True),
        ("formula -", "-2+3+cmd|' /C calc'!A0", "-1", True),
        ("formula @", "@SUM(1+1)", "@x", True),
        ("3800 characters", "N" * 3800, "Windows 10 0 19045 2", True),
        ("600 two-byte characters", "\u00e4" * 600, "Windows 10 0 19045 2", True),
    ]
    # Two-, three- and four-byte characters starting at every offset, so that
    # each cut (a column, a chart label, a line buffer) falls inside one.
    for char in ("\u00e9", "\u20ac", "\U0001f600"):
        for offset in range(4):
            ALL.append(("%r at offset %d" % (char, offset), "x" * offset + char * 40, "Windows 10 0 19045 2", True))
            ALL.append(("long %r at offset %d" % (char, offset), "x" * offset + char * 250, char * 20, True))


class PageText(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.texts = []

    def handle_data(self, data):
        self.texts.append(data)

    def handle_starttag(self, tag, attrs):
        self.texts.extend(v for _, v in attrs if v)


class InTempFolder(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(QNPACK):
            self.fail("qnpack has not been built: %s" % QNPACK)
        self.tmp = tempfile.mkdtemp(prefix="qnpack-outputs-")
        self.addCleanup(shutil.rmtree, self.tmp)


class HostileTexts(InTempFolder):
    def path(self, name):
        return os.path.join(self.tmp, name)

    def run_case(self, name, os_version):
        log = self.path("access.log")
        with open(log, "w", encoding="utf-8", newline="\n") as f:
            f.write(report(fields(name=name, os_version=os_version)) + "\n")
            f.write(report(fields(name="QuarnelBetaSetup.exe")) + "\n")
        outputs = {k: self.path("out." + k) for k in ("csv", "jsonl", "html")}
        run = subprocess.run([QNPACK, "reports", log, "--keep-uid", "--csv", outputs["csv"], "--jsonl",
                              outputs["jsonl"], "--html", outputs["html"]], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(outputs["csv"], "rb") as f_csv, open(outputs["jsonl"], "rb") as f_jsonl, \
                open(outputs["html"], "rb") as f_html:
            return run.stdout, f_csv.read(), f_jsonl.read(), f_html.read()

    def test_every_output_survives_every_forged_text(self):
        for what, name, os_version, valid in Cases.ALL:
            with self.subTest(what):
                terminal, table, lines, page = self.run_case(name, os_version)
                text = terminal.decode("utf-8")  # strict: a cut inside a character fails here
                self.assertEqual(FORBIDDEN & set(text), set())
                self.assertFalse(any(line.startswith(FORGED) for line in text.splitlines()[1:]), text)
                self.assertLessEqual(max(len(line) for line in text.splitlines()), 100)
                self.assertIn("Reports: %d from" % (2 if valid else 1), text)
                if not valid:
                    self.assertRegex(text, r"invalid: control character in a text field +1\n")
                elif len(visible(name)) <= 34:
                    self.assertIn(visible(name), text)

                rows = list(csv.DictReader(table.decode("utf-8").splitlines(keepends=True)))
                self.assertEqual(len(rows), 2 if valid else 1)
                if valid:
                    for column, sent in (("installerName", name), ("osVersion", os_version)):
                        shown = "'" + sent if sent[0] in "=+-@\uff1d\uff0b\uff0d\uff20" else sent
                        self.assertEqual(rows[0][column], shown)

                records = [json.loads(line) for line in lines.decode("utf-8").splitlines()]
                self.assertEqual(len(records), 2 if valid else 1)
                if valid:
                    self.assertEqual((records[0]["installerName"], records[0]["osVersion"]), (name, os_version))

                document = page.decode("utf-8")
                self.assertEqual(FORBIDDEN & set(document), set())
                parser = PageText()
                parser.feed(document)
                parser.close()
                if valid:
                    self.assertIn(visible(name), parser.texts, "the whole name is on the page")


class OutputIsNoInput(InTempFolder):
    def test_an_output_that_is_an_input_is_refused_before_anything_is_read_or_written(self):
        log = os.path.join(self.tmp, "x.log")
        with open(log, "w") as f:
            f.write(report(fields()) + "\n")
        with open(log, "rb") as f:
            before = f.read()
        os.link(log, os.path.join(self.tmp, "hard.log"))
        os.symlink(log, os.path.join(self.tmp, "soft.log"))
        other = os.path.join(self.tmp, "other.csv")
        for option in ("--csv", "--jsonl", "--html"):
            for output in ("x.log", "hard.log", "soft.log", "./x.log"):
                with self.subTest(option=option, output=output):
                    run = subprocess.run([QNPACK, "reports", log, option, os.path.join(self.tmp, output), "--csv"
                                          if option != "--csv" else "--jsonl", other, "--keep-uid"],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                    self.assertEqual(run.returncode, Q.kQnpackUsage, run.stderr)
                    self.assertIn(b"is also an input", run.stderr)
                    self.assertEqual(run.stdout, b"")
                    with open(log, "rb") as f:
                        self.assertEqual(f.read(), before)
                    self.assertFalse(os.path.exists(other), "nothing is written")

    def test_an_output_named_like_the_uid_key_is_refused_before_the_key_is_read(self):
        log = os.path.join(self.tmp, "x.log")
        with open(log, "w") as f:
            f.write(report(fields()) + "\n")
        key = os.path.join(self.tmp, "uid.key")
        with open(key, "wb") as f:
            f.write(b"release key\n")
        os.link(key, os.path.join(self.tmp, "hard.key"))
        os.symlink(key, os.path.join(self.tmp, "soft.key"))
        for option in ("--csv", "--jsonl", "--html"):
            for output in ("uid.key", "hard.key", "soft.key", "./uid.key"):
                with self.subTest(option=option, output=output):
                    run = subprocess.run([QNPACK, "reports", log, option, os.path.join(self.tmp, output),
                                          "--uid-key-file", key] + ([] if option == "--csv" else
                                                                    ["--csv", os.path.join(self.tmp, "o.csv")]),
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                    self.assertEqual(run.returncode, Q.kQnpackUsage, run.stderr)
                    self.assertIn(b"is also an input (the uid key", run.stderr)
                    with open(key, "rb") as f:
                        self.assertEqual(f.read(), b"release key\n")
                    self.assertFalse(os.path.exists(os.path.join(self.tmp, "o.csv")), "nothing is written")

    def test_an_output_that_cannot_be_written_fails_before_the_input_is_read(self):
        log = os.path.join(self.tmp, "x.log")
        with open(log, "w") as f:
            f.write(report(fields()) + "\n")
        for option in ("--csv", "--html"):
            with self.subTest(option):
                run = subprocess.run([QNPACK, "reports", log, option, os.path.join(self.tmp, "no", "such", "dir.out"),
                                      "--keep-uid"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(run.returncode, Q.kQnpackFailed, run.stderr)
                self.assertIn(b"cannot be written", run.stderr)
                self.assertEqual(run.stdout, b"", "no summary of a run whose output is lost")


if __name__ == "__main__":
    unittest.main()
