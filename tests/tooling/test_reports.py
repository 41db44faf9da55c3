"""qnpack reports on logs made here: plain and gzip-compressed logs give the
same summary, hostile lines are counted by reason without stopping the run,
and the CSV, JSON Lines and HTML outputs carry what was sent.

Runs the built tool (QNPACK, else build/host/qnpack)."""
import csv
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import test_qnpack
from test_qnpack import QNPACK, SOURCE_DIR

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from report_log import access_line, encoded  # noqa: E402
from result_codes import Q  # noqa: E402

MARCH_5 = 1709647331  # 2024-03-05 14:02:11 UTC


def fields(result=0, name="QuarnelBetaSetup_de.exe", uid="3f786850e387550fdab836ed7e6dc881de23001b",
           os_version="Windows 10 0 19045 2", download_ms=4000, length=31457280, retries=0, error=0, cancel=0):
    return ["WebInstallerResult", "1", str(download_ms), str(length), str(retries), str(error), "12000", str(result),
            "0", str(cancel), "0", "0", str(cancel), "0", "0", "0", "0", "", "0", "0", "412", "300", "-20", "300",
            name, uid, os_version]


def report(values, seconds=MARCH_5):
    return access_line("/?m=" + encoded("\t".join(values)), seconds)


class ReportsCase(unittest.TestCase):
    """A temporary folder, logs written into it, and qnpack reports run."""

    def setUp(self):
        if not os.path.exists(QNPACK):
            self.fail("qnpack has not been built: %s" % QNPACK)
        self.tmp = tempfile.mkdtemp(prefix="qnpack-reports-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def write(self, name, lines, packed=False):
        data = b"".join((line.encode() if isinstance(line, str) else line) + b"\n" for line in lines)
        with (gzip.open if packed else open)(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def reports(self, *args, env=None):
        run = subprocess.run([QNPACK, "reports"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=600, env=dict(os.environ, **(env or {})))
        return run.returncode, run.stdout.decode("utf-8"), run.stderr.decode("utf-8", "replace")


class Reports(ReportsCase):
    def mixed_lines(self):
        lines = []
        for day in range(3):
            for i, result in enumerate([0, 0, 0, 55, 52, 19, 0, 53]):
                lines.append(report(fields(result=result, uid="machine-%d" % i, download_ms=1000 * (i + 1),
                                           retries=3 if result == 52 else 0,
                                           error=12029 if result == 52 else 0,
                                           cancel=1 if result == 19 else 0), MARCH_5 + 86400 * day))
        lines.append(access_line("/favicon.ico", MARCH_5, status=404))
        return lines

    def test_gzip_and_plain_logs_give_the_same_summary(self):
        lines = self.mixed_lines()
        plain = self.write("access.log", lines)
        packed = self.write("access.log.gz", lines, packed=True)
        first_half = self.write("a.log", lines[:10], packed=True)
        second_half = self.write("b.log", lines[10:])
        code, text, err = self.reports(plain)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(self.reports(packed)[:2], (0, text))
        self.assertEqual(self.reports(first_half, second_half)[:2], (0, text))
        with open(plain, "rb") as f:
            piped = subprocess.run([QNPACK, "reports", "-"], stdin=f, stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(piped.stdout.decode(), text)
        self.assertIn("Reports: 24 from 8 machines", text)
        self.assertIn("Success (result 0): 12 of 24, 50.0%", text)
        self.assertIn("1 other requests", text)
        self.assertIn("    19         3   12.5%  cancelled by the user", text)
        self.assertIn("Retries: 3 reports with retries (1: 0, 2: 0, 3: 3)", text)
        self.assertIn("Cancellations: 3 confirmed, 3 ended with 19", text)
        self.assertIn("  de                                        24    50.0%", text)
        self.assertIn("  10.0 Windows 10                           24    50.0%", text)
        self.assertIn("  2024-03-07                                 8    50.0%", text)
        # Delivered: results 0, 55 and 53 (i = 0, 1, 2, 3, 6, 7): 1, 2, 3, 4, 7, 8 s.
        self.assertRegex(text, r"time  p50 3\.0\d s +p90 8\.0\d s")  # within 1 %

    def test_hostile_lines_are_counted_by_reason_and_never_stop_the_run(self):
        good = fields()
        hostile = [
            report(good),
            access_line("/?m=" + encoded("\t".join(good)).replace("%09", "%g9", 1), MARCH_5),   # bad escape
            access_line("/?m=" + encoded("\t".join(good)) + "%", MARCH_5),                       # cut escape
            report(good[:26]),                                                                   # 26 fields
            report(good + ["x", "y"]),                                                           # 29 fields
            report(good[:2] + ["12abc"] + good[3:]),                                             # not a number
            report(good[:9] + ["256"] + good[10:]),                                              # byte out of range
            report(good[:1] + ["2"] + good[2:]),                                                 # version 2
            "GET /?m=" + encoded("\t".join(good)),                                               # not a log line
            b"\x00\xff\xfe\x1b[2J\x80 binary \x00 bytes",
            b"m=" + b"\xff" * 100,
            "x" * (10 * 1024 * 1024),                                                            # 10 MB
            "m=" + "A" * (10 * 1024 * 1024),                                                     # a 10 MB value
            report(good),
        ]
        log = self.write("hostile.log", hostile)
        code, text, err = self.reports(log, "--verbose")
        self.assertEqual(code, 0, err)
        self.assertIn("Reports: 2 from 1 machines", text)
        self.assertIn("Lines: 14 read, 2 reports, 0 other requests, 0 outside the dates, 12 invalid", text)
        for reason, count in [("bad percent-escape", 2), ("not 27 fields", 2),
                              ("not a number where a number belongs", 1), ("number out of range for its field", 1),
                              ("report version other than 1", 1), ("not an access-log line or m= value", 2),
                              ("line longer than 64 KiB", 2), ("not a WebInstallerResult report", 1)]:  # the last: m=%ff...
            self.assertRegex(text, r"invalid: %s +%d\n" % (reason, count))
        self.assertIn(log + ":2: bad percent-escape\n", err)
        self.assertIn(log + ":12: line longer than 64 KiB\n", err)
        self.assertEqual(err.count("\n"), 12)
        self.assertEqual(self.reports(log)[2], "", "invalid lines are named only with --verbose")

    def test_a_damaged_gzip_log_is_reported_and_the_rest_still_counts(self):
        packed = self.write("cut.log.gz", self.mixed_lines() * 200, packed=True)
        with open(packed, "r+b") as f:
            f.truncate(os.path.getsize(packed) // 2)
        good = self.write("good.log", [report(fields())])
        code, text, err = self.reports(packed, self.path("missing.log"), good)
        self.assertEqual(code, Q.kQnpackFailed)
        self.assertIn("cut.log.gz: the compressed data is damaged after line", err)
        self.assertIn("missing.log: cannot be opened", err)
        self.assertRegex(text, r"Reports: \d+ from")

    def test_records_carry_the_sent_fields_and_a_keyed_uid(self):
        values = fields(name='Setup "1", \u00e4_fr.exe', uid="given uid")
        log = self.write("one.log", [report(values), "m=" + encoded("\t".join(fields(result=19)))])
        names = ["name", "version", "downloadMs", "contentLength", "downloadRetries", "downloadError",
                 "installerRunMs", "result", "installerExitCode", "closeRequested", "minimised",
                 "backgroundClicked", "cancelConfirmed", "reserved14", "reserved15", "deactivated", "errorShown",
                 "reserved18", "dockedToCorner", "backgroundButtonShown", "windowX0", "windowY0", "windowX",
                 "windowY", "installerName", "uid", "osVersion"]
        hashes = []
        for key in ("key-one", "key-one", "key-two"):
            code, _, err = self.reports(log, "--csv", self.path("r.csv"), "--jsonl", self.path("r.jsonl"),
                                        env={"QNPACK_UID_KEY": key})
            self.assertEqual(code, 0, err)
            with open(self.path("r.jsonl"), encoding="utf-8") as f:
                records = [json.loads(line) for line in f]
            with open(self.path("r.csv"), encoding="utf-8", newline="") as f:
                rows = list(csv.DictReader(f))
            self.assertEqual(len(records), 2)
            self.assertEqual(records[0]["time"], "2024-03-05T15:02:11+01:00")
            self.assertIsNone(records[1]["time"])
            for record, row in zip(records, rows):
                self.assertEqual(list(record), ["time"] + names[:25] + ["uidHash", "osVersion"])
                self.assertEqual({k: str(v) for k, v in record.items() if v is not None},
                                 {k: v for k, v in row.items() if v != ""} | {"reserved18": ""})
            hashes.append(records[0]["uidHash"])
            self.assertEqual({k: str(v) for k, v in records[0].items() if k not in ("time", "uidHash")},
                             {k: v for k, v in zip(names, values) if k != "uid"})
            with open(self.path("r.csv"), encoding="utf-8") as f:
                self.assertNotIn("given uid", f.read())
        self.assertEqual(hashes[0], hashes[1])
        self.assertNotEqual(hashes[0], hashes[2])
        with open(self.path("key"), "w") as f:
            f.write("key-one\n")
        self.assertEqual(self.reports(log, "--jsonl", self.path("k.jsonl"), "--uid-key-file", self.path("key"))[0], 0)
        with open(self.path("k.jsonl")) as f:
            self.assertEqual(json.loads(f.readline())["uidHash"], hashes[0])

        code, _, err = self.reports(log, "--csv", self.path("r.csv"), env={"QNPACK_UID_KEY": ""})
        self.assertEqual(code, Q.kQnpackUsage)
        self.assertIn("keyed hash", err)
        self.assertEqual(self.reports(log, "--jsonl", self.path("u.jsonl"), "--keep-uid")[0], 0)
        with open(self.path("u.jsonl"), encoding="utf-8") as f:
            self.assertEqual(json.loads(f.readline())["uid"], "given uid")

    def test_html_page_is_self_contained(self):
        lines = self.mixed_lines() + [report(fields(name="<img src=x onerror=alert(1)>.exe"))]
        log = self.write("access.log", lines)
        code, _, err = self.reports(log, "--html", self.path("page.html"))
        self.assertEqual(code, 0, err)
        with open(self.path("page.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertEqual(page.count("<svg"), 3)
        self.assertNotIn("<img", page)
        self.assertNotIn("<script", page)
        self.assertIn("&lt;img src=x onerror=alert(1)&gt;.exe", page)
        for word in ("http://", "https://"):
            self.assertEqual(page.count(word), page.count('xmlns="http://www.w3.org/2000/svg"') if word == "http://"
                             else 0)

    run_on_terminal = test_qnpack.Progress.run_on_terminal

    def test_dates_and_progress(self):
        log = self.write("access.log", self.mixed_lines())
        code, text, _ = self.reports(log, "--since", "2024-03-06", "--until", "2024-03-06")
        self.assertEqual(code, 0)
        self.assertIn("Reports: 8 from 8 machines", text)
        self.assertIn("16 outside the dates", text)
        code, shown = self.run_on_terminal("reports", log)
        self.assertEqual(code, 0)
        self.assertIn("reading " + log, shown)
        code, shown = self.run_on_terminal("reports", log, "--quiet")
        self.assertEqual(shown.strip(), "")


if __name__ == "__main__":
    unittest.main()
