"""The reports page as a reader sees it: qnpack reports --html on a log of
forged texts and on a log of 40 days, laid out by a real headless browser
(Debian's chromium) at 1000 and 1600 pixels wide. No table reaches past the
window, the page never scrolls sideways, every day of the range has its
label on the time axis and its row in the table, and no forged text arrives
as one.

The browser is given a copy of the page with a script appended that writes
what it measured into the page, which the browser then prints (--dump-dom);
the page itself carries no script. Runs the built tool (QNPACK, else
build/host/qnpack); scripts/setup.sh installs chromium."""
import datetime
import html
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from test_qnpack import QNPACK
from test_report_outputs import FORBIDDEN, Cases
from test_reports import MARCH_5, fields, report

BROWSER = shutil.which("chromium") or shutil.which("chromium-browser")
WIDTHS = (1000, 1600)
DAY = 86400

MEASURE = """<script>
const root = document.documentElement;
const facts = {window: root.clientWidth, page: root.scrollWidth, tables: [], labels: [], cells: []};
for (const t of document.querySelectorAll("table")) {
  facts.tables.push({right: t.getBoundingClientRect().right, inner: t.scrollWidth, outer: t.clientWidth});
  for (const td of t.querySelectorAll("td")) facts.cells.push(td.textContent);
}
for (const s of document.querySelectorAll("svg")) facts.svgRight = Math.max(facts.svgRight || 0,
                                                                            s.getBoundingClientRect().right);
for (const t of document.querySelectorAll("svg text")) facts.labels.push(t.lastChild ? t.lastChild.textContent : "");
const out = document.createElement("pre");
out.id = "qn-facts";
out.textContent = JSON.stringify(facts);
document.body.appendChild(out);
</script>
"""


class ReportPage(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(QNPACK):
            self.fail("qnpack has not been built: %s" % QNPACK)
        if not BROWSER:
            self.fail("no chromium: scripts/setup.sh installs it")
        self.tmp = tempfile.mkdtemp(prefix="qnpack-page-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def page_of(self, name, lines):
        log = os.path.join(self.tmp, name + ".log")
        with open(log, "w", encoding="utf-8", newline="\n") as f:
            f.writelines(line + "\n" for line in lines)
        page = os.path.join(self.tmp, name + ".html")
        run = subprocess.run([QNPACK, "reports", log, "--html", page], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(page, encoding="utf-8") as f:
            return f.read()

    def measure(self, page, width):
        """What the browser laid out at width pixels: the facts MEASURE writes."""
        path = os.path.join(self.tmp, "measured.html")
        with open(path, "w", encoding="utf-8") as f:
            f.write(page.replace("</body>", MEASURE + "</body>"))
        profile = tempfile.mkdtemp(prefix="profile-", dir=self.tmp)
        run = subprocess.run([BROWSER, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                              "--no-first-run", "--disable-background-networking", "--disable-component-update",
                              "--disable-sync", "--user-data-dir=" + profile, "--window-size=%d,900" % width,
                              "--dump-dom", "file://" + path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=120)
        found = re.search(r'<pre id="qn-facts">(.*?)</pre>', run.stdout.decode("utf-8"), re.S)
        self.assertIsNotNone(found, "the browser printed no measurements: %s" % run.stderr[-2000:])
        return json.loads(html.unescape(found.group(1)))

    def assert_fits(self, facts, width):
        self.assertTrue(width - 20 <= facts["window"] <= width, "laid out %d px wide" % facts["window"])
        self.assertLessEqual(facts["page"], facts["window"], "the page scrolls sideways")
        self.assertLessEqual(facts["svgRight"], facts["window"], "a chart reaches past the window")
        for table in facts["tables"]:
            self.assertLessEqual(table["right"], facts["window"], "a table reaches past the window")
            self.assertLessEqual(table["inner"], table["outer"], "a table's content overflows it")

    def test_forged_texts_stay_inside_the_window_and_stay_text(self):
        names = [name for _, name, _, valid in Cases.ALL if valid]
        lines = [report(fields(name=name, uid="m%d" % i, result=[0, 55, 52][i % 3]), MARCH_5 + i * 3600)
                 for i, name in enumerate(names)]
        page = self.page_of("hostile", lines)
        for width in WIDTHS:
            with self.subTest(width=width):
                facts = self.measure(page, width)
                self.assert_fits(facts, width)
                shown = "".join(facts["cells"] + facts["labels"])
                self.assertEqual(FORBIDDEN & set(shown), set(), "a control or bidirectional override reached the page")
                self.assertIn("N" * 3800, facts["cells"], "the longest name is whole in its table")

    def test_every_day_of_forty_has_its_label_and_row_newest_first(self):
        first = datetime.date(2024, 3, 5)
        # Day 0 all failures, days 10 to 14 without reports, the last day busiest.
        lines = []
        for day in range(40):
            if 10 <= day < 15:
                continue
            for i in range(1 + (day == 39) * 30):
                lines.append(report(fields(result=55 if day == 0 or i % 4 == 3 else 0, uid="u%d-%d" % (day, i)),
                                    MARCH_5 + day * DAY))
        page = self.page_of("forty", lines)
        days = [(first + datetime.timedelta(days=d)).isoformat() for d in range(40)]
        for width in WIDTHS:
            with self.subTest(width=width):
                facts = self.measure(page, width)
                self.assert_fits(facts, width)
                self.assertEqual([label for label in facts["labels"] if label in days], days,
                                 "every day on the time axis, in order")
                rows = [cell for cell in facts["cells"] if cell in days]
                self.assertEqual(rows, list(reversed(days)), "the table lists every day, newest first")
        self.assertIn("<title>2024-03-05: 0.0% of 1</title>", page, "a day with 0 % still has its bar")


if __name__ == "__main__":
    unittest.main()
