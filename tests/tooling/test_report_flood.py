"""qnpack reports against a log that tries to hide what matters: a flood of
forged result codes and download errors beside real failures, a log where
failures outnumber successes, forged names and Windows versions that imitate
the summary's own rows, retry counts past the installer's own, and a run
that fails after an earlier one wrote its outputs.

Runs the built tool (QNPACK, else build/host/qnpack)."""
import gzip
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_reports  # noqa: E402
from test_reports import fields, report  # noqa: E402
from result_codes import Q  # noqa: E402

SUCCESS_GREEN = "#2e7d32"


def flood_lines(forged=1000, real=500):
    """forged reports each with a code and a download error of its own, and
    real reports of result 52 (download error 12029)."""
    lines = [report(fields(result=100000 + i, error=30000 + i, name="forged-%d.exe" % i, uid="f%d" % i))
             for i in range(forged)]
    lines += [report(fields(result=52, error=12029, name="QuarnelBetaSetup.exe", uid="m%d" % i)) for i in range(real)]
    return lines


def fill_of(page, title_start):
    """The fill of the chart rectangle whose title starts with title_start."""
    found = re.search(r'fill="(#[0-9a-f]{6})"><title>%s' % re.escape(title_start), page)
    return found.group(1) if found else None


class Flood(test_reports.ReportsCase):
    def test_a_flood_of_forged_codes_hides_no_real_report(self):
        log = self.write("flood.log", flood_lines())
        page = self.path("page.html")
        code, text, err = self.reports(log, "--html", page)
        self.assertEqual(code, 0, err)
        self.assertIn("Reports: 1500 from 1500 machines", text)
        self.assertRegex(text, r"\n +52 +500 +33\.3%  download failed: the address cannot be opened\n")
        # The rest of the codes is one counted row of the display; the
        # numbers shown add up to every report.
        shown = [int(n) for n in re.findall(r"\n *-?\d+ +(\d+) +\S+%  ", text)]
        other = re.search(r"\n +other +(\d+) +\S+%  (\d+) other codes\n", text)
        self.assertIsNotNone(other, text)
        self.assertEqual(sum(shown) + int(other.group(1)), 1500)
        self.assertEqual(len(shown) + int(other.group(2)), 1001)
        self.assertRegex(text, r"\n  12029 +500\n")
        errors = re.search(r"\n  other +(\d+)  (\d+) other errors\n", text)
        self.assertIsNotNone(errors, text)
        self.assertEqual(int(errors.group(2)) + len(re.findall(r"^  \d+ +\d+$", text, re.M)), 1001)

        with open(page, encoding="utf-8") as f:
            document = f.read()
        self.assertIn("<tr><td class=n>52</td><td class=n>500</td><td class=n>33.3%</td>", document)
        self.assertIn("<tr><td class=n>12029</td><td class=n>500</td></tr>", document)
        self.assertIsNotNone(fill_of(document, "QuarnelBetaSetup.exe, result 52: 500"))
        self.assertRegex(document, r"<td class=n>other</td><td class=n>\d+</td>")

    def test_success_is_green_on_a_failure_heavy_log(self):
        lines = [report(fields(result=0, name="a.exe", uid="s%d" % i)) for i in range(10)]
        lines += [report(fields(result=55, name="a.exe", uid="f%d" % i)) for i in range(100)]
        lines += [report(fields(result=52, error=12029, name="a.exe", uid="d%d" % i)) for i in range(30)]
        lines += [report(fields(result=19, cancel=1, name="a.exe", uid="c%d" % i)) for i in range(20)]
        page = self.path("page.html")
        code, _, err = self.reports(self.write("heavy.log", lines), "--html", page)
        self.assertEqual(code, 0, err)
        with open(page, encoding="utf-8") as f:
            document = f.read()
        fills = {result: fill_of(document, "a.exe, result %d: " % result) for result in (0, 55, 52, 19)}
        self.assertEqual(fills[0], SUCCESS_GREEN)
        self.assertEqual(len(set(fills.values())), 4, fills)
        # The legend names every class drawn, each with its colour.
        for name, result in (("success", 0), ("download failed", 52), ("cancelled by the user", 19)):
            self.assertIn('fill="%s"><title></title></rect>\n<text x="24.0"' % fills[result], document)
            self.assertRegex(document, r'fill="%s"><title></title></rect>\n<text [^>]*>%s</text>' % (
                fills[result], re.escape(name)))

    def test_forged_names_and_versions_never_count_in_the_tool_s_rows(self):
        cases = [("", "Windows 6 1 7601 2", 5), ("(none)", "6.1 Windows 7", 7), ("QuarnelBetaSetup.exe", "", 3)]
        lines = []
        for name, os_version, count in cases:
            lines += [report(fields(name=name, os_version=os_version, uid="%s%d" % (name, i))) for i in range(count)]
        code, text, err = self.reports(self.write("names.log", lines))
        self.assertEqual(code, 0, err)
        for row, count in (("(none)", 5), ("\\x28none)", 7), ("QuarnelBetaSetup.exe", 3),
                           ("6.1 Windows 7", 5), ('"6.1 Windows 7"', 7)):
            self.assertRegex(text, r"\n  %s +%d +100\.0%%\n" % (re.escape(row), count), row)
        windows = text.split("By Windows version", 1)[1].split("By language", 1)[0]
        self.assertRegex(windows, r"\n  \(none\) +3 +100\.0%\n")

    def test_retry_buckets_are_exact_up_to_the_highest_count(self):
        counts = {1: 4, 2: 1, 3: 2, 4: 1, 7: 3, 10: 2, 12: 1}
        lines = []
        for retries, count in counts.items():
            lines += [report(fields(retries=retries, uid="r%d-%d" % (retries, i))) for i in range(count)]
        lines.append(report(fields(retries=0, uid="none")))
        page = self.path("page.html")
        code, text, err = self.reports(self.write("retries.log", lines), "--html", page)
        self.assertEqual(code, 0, err)
        self.assertIn("Retries: 14 reports with retries (1: 4, 2: 1, 3: 2, 4: 1, 5: 0, 6: 0, 7: 3, 8: 0, 9: 0, "
                      "10: 2, 12: 1)\n", text)
        with open(page, encoding="utf-8") as f:
            self.assertIn("Retries: 14 reports with retries (4 with 1, 1 with 2, 2 with 3,", f.read())


class OutputsNeverDestroy(test_reports.ReportsCase):
    def test_a_failed_run_keeps_the_previous_outputs(self):
        good = self.write("good.log", [report(fields(uid="m%d" % i)) for i in range(5)])
        outputs = {k: self.path("out." + k) for k in ("csv", "jsonl", "html")}
        args = ["--keep-uid", "--csv", outputs["csv"], "--jsonl", outputs["jsonl"], "--html", outputs["html"]]
        code, _, err = self.reports(good, *args)
        self.assertEqual(code, 0, err)
        before = {}
        for k, path in outputs.items():
            with open(path, "rb") as f:
                before[k] = f.read()
        packed = self.write("cut.log.gz", [report(fields(uid="n%d" % i)) for i in range(20000)], packed=True)
        with open(packed, "r+b") as f:
            f.truncate(os.path.getsize(packed) // 2)
        failures = [("a damaged log", [packed]), ("a missing log", [good, self.path("missing.log")])]
        for label, logs in failures:
            with self.subTest(label):
                code, _, err = self.reports(*(logs + args))
                self.assertEqual(code, Q.kQnpackFailed, err)
                for k, path in outputs.items():
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), before[k], k)
                self.assertEqual([n for n in os.listdir(self.tmp) if ".qnpack-" in n], [])
        # A run that ends well replaces them.
        code, _, err = self.reports(self.write("new.log", [report(fields(result=19, uid="x"))]), *args)
        self.assertEqual(code, 0, err)
        with open(outputs["csv"], "rb") as f:
            self.assertNotEqual(f.read(), before["csv"])


if __name__ == "__main__":
    import unittest
    unittest.main()
