"""The hand-over of field reports to a real database: a throw-away PostgreSQL
cluster (Debian's postgresql, made by the test, listening only on a Unix
socket in a temporary folder) gets the table of qnpack reports --sql-schema,
loads the CSV of a log made by the reports benchmark's generator, and of a
hostile log (a flood of forged codes, names and Windows versions that imitate
the summary's own rows), with psql's
\\copy as the README shows, and runs tools/qnpack/reports/reports_queries.sql. Every
number the queries give must be the one qnpack reports prints for the same log.

The server refuses to run as root, so as root the cluster belongs to the user
nobody. Runs the built tool (QNPACK, else build/host/qnpack); scripts/setup.sh
installs postgresql."""
import csv
import glob
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from test_qnpack import QNPACK, SOURCE_DIR
from test_reports import fields, report

QUERIES = os.path.join(SOURCE_DIR, "tools", "qnpack", "reports", "reports_queries.sql")
LINES = 30000


def postgres_bin():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/postgres"), key=lambda p: int(p.split("/")[4]))
    return os.path.dirname(found[-1]) if found else None


class Cluster:
    """A PostgreSQL server of its own in folder, owned by user (None: this user)."""

    def __init__(self, folder, user):
        self.bin, self.user = postgres_bin(), user
        self.data, self.socket = os.path.join(folder, "data"), os.path.join(folder, "socket")
        for path in (self.data, self.socket):
            os.mkdir(path, 0o700)
            if user:
                shutil.chown(path, user)
        self.run("initdb", "-D", self.data, "-U", "qn", "-A", "trust", "--no-sync", "-E", "UTF8", "--locale=C")
        self.run("pg_ctl", "-D", self.data, "-l", os.path.join(self.socket, "server.log"), "-w", "-t", "60",
                 "-o", "-c listen_addresses='' -c fsync=off -k %s" % self.socket, "start")

    def run(self, program, *args, stdin=None):
        command = [os.path.join(self.bin, program)] + list(args)
        if self.user:
            command = ["runuser", "-u", self.user, "--"] + command
        done = subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        if done.returncode != 0:
            raise AssertionError("%s failed: %s" % (program, done.stderr.decode(errors="replace")[-3000:]))
        return done.stdout.decode()

    def psql(self, *args, stdin=None):
        return self.run("psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.socket, "-U", "qn", "-d", "postgres",
                        *args, stdin=stdin)

    def query(self, sql):
        """The rows of one query, as lists of texts."""
        return list(csv.reader(io.StringIO(self.psql("--csv", "-c", sql))))[1:]

    def stop(self):
        self.run("pg_ctl", "-D", self.data, "-m", "immediate", "-w", "stop")


def statements(path):
    """The queries of the SQL file, each without its comments."""
    with open(path) as f:
        text = "\n".join(line for line in f.read().splitlines() if not line.startswith("--"))
    return [s.strip() for s in text.split(";") if s.strip()]


def seconds(text):
    return float(text.split()[0])


def rate(text):
    value, unit = text.split()
    return float(value) * (1e6 if unit == "MB/s" else 1e3)


class PostgresHandOver(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(QNPACK):
            self.fail("qnpack has not been built: %s" % QNPACK)
        if not postgres_bin():
            self.fail("no PostgreSQL server: scripts/setup.sh installs postgresql")
        self.tmp = tempfile.mkdtemp(prefix="qnpack-postgres-")
        self.addCleanup(shutil.rmtree, self.tmp)
        os.chmod(self.tmp, 0o755)
        self.cluster = Cluster(self.tmp, "nobody" if os.geteuid() == 0 else None)
        self.addCleanup(self.cluster.stop)

    def load(self, log):
        """The summary of log, and the rows of every query over its CSV
        loaded into the database."""
        table = os.path.join(self.tmp, "reports.csv")
        run = subprocess.run([QNPACK, "reports", "--quiet", log, "--csv", table], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=dict(os.environ, QNPACK_UID_KEY="release key"), timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        summary = run.stdout.decode()
        os.chmod(table, 0o644)
        schema = subprocess.run([QNPACK, "reports", "--sql-schema"], stdout=subprocess.PIPE, check=True).stdout
        self.cluster.psql("-c", "DROP TABLE IF EXISTS reports")
        self.cluster.psql(stdin=schema)
        load = re.search(rb"\\copy reports FROM 'reports.csv' (WITH .*)", schema).group(1).decode()
        self.cluster.psql("-c", "\\copy reports FROM '%s' %s" % (table, load))
        return summary, [self.cluster.query(sql) for sql in statements(QUERIES)]

    def assertSummaryIsTheDatabase(self, summary, rows, top=15):
        """Every number of the summary is the database's; a table cut to top
        rows ends in one row that counts exactly the rest."""
        totals, days, codes, names, _, errors, downloads, retries = rows

        reports, machines, successes, percent = totals[0]
        self.assertIn("Reports: %s from %s machines\n" % (reports, machines), summary)
        self.assertRegex(summary, r"Success \(result 0\): %s of %s, %s%%" % (successes, reports, percent))

        def close(printed, exact, margin=0.051):
            self.assertLessEqual(abs(float(printed) - float(exact)), margin, (printed, exact))

        def section(title):
            """Rows of the summary's table under title: (key, numbers...),
            and the counted row of the rest, if any."""
            part = summary.split(title, 1)[1].split("\n")[1:]
            found, rest = [], None
            for line in part:
                others = re.match(r"  \((\d+) others\) +(\d+) +(\S+)%$", line)
                if others:
                    rest = others.groups()
                    break
                if not line.startswith("  "):
                    break
                found.append(re.match(r"  (.*?) +(\d+) +(\S+)%$", line).groups())
            return found, rest

        printed_days, _ = section("By day")
        self.assertEqual([d[0] for d in printed_days], [d[0] for d in days])
        for (day, count, pct), (_, db_count, db_pct) in zip(printed_days, days):
            self.assertEqual(count, db_count, day)
            close(pct, db_pct)

        printed_names, rest = section("By installer name")
        by_name = {n[0]: n[1:] for n in names}
        self.assertEqual(len(printed_names), min(len(names), top))
        for name, count, pct in printed_names:
            self.assertEqual(count, by_name[name][0], name)
            close(pct, by_name[name][1])
        if len(names) > top:
            self.assertEqual(int(rest[0]), len(names) - top)
            self.assertEqual(int(rest[1]), int(reports) - sum(int(n[1]) for n in printed_names))
        else:
            self.assertIsNone(rest)

        shown_codes = 0
        by_code = {c[0]: c[1:] for c in codes}
        printed_codes = re.findall(r"\n *(-?\d+) +(\d+) +(\S+)%  ", summary)
        self.assertEqual(len(printed_codes), min(len(codes), top))
        for code, count, share in printed_codes:
            self.assertEqual(count, by_code[code][0], code)
            close(share, by_code[code][1])
            shown_codes += int(count)
        # The most frequent codes are shown; ties at the cut may fall either way.
        self.assertGreaterEqual(min(int(c[1]) for c in printed_codes), int(codes[min(len(codes), top) - 1][1]))
        other = re.search(r"\n +other +(\d+) +\S+%  (\d+) other codes\n", summary)
        if len(codes) > top:
            self.assertEqual((int(other.group(1)), int(other.group(2))), (int(reports) - shown_codes, len(codes) - top))
        else:
            self.assertIsNone(other)

        by_error = dict(errors)
        printed_errors = re.findall(r"^  (\d+) +(\d+)$", summary, re.M)
        self.assertEqual(len(printed_errors), min(len(errors), top))
        for error, count in printed_errors:
            self.assertEqual(count, by_error[error], error)
        other = re.search(r"\n  other +(\d+)  (\d+) other errors\n", summary)
        if len(errors) > top:
            self.assertEqual((int(other.group(1)), int(other.group(2))),
                             (sum(int(c) for c in by_error.values()) - sum(int(c) for _, c in printed_errors),
                              len(errors) - top))
        else:
            self.assertIsNone(other)

        delivered = downloads[0]
        self.assertIn("Downloads that delivered the installer: %s\n" % delivered[0], summary)
        if int(delivered[0]):
            times = re.search(r"time  p50 (\S+ s) +p90 (\S+ s) +p99 (\S+ s)", summary).groups()
            rates = re.search(r"rate  p50 (\S+ \S+) +p90 (\S+ \S+) +p99 (\S+ \S+)", summary).groups()
            # The summary's percentiles are the upper edge of a bucket 1/128 of an octave wide, then rounded
            # for print: never below the exact value less the rounding, never above it by more than 0.8 %.
            for printed, exact in zip(times, delivered[1:4]):
                self.assertGreaterEqual(seconds(printed), float(exact) - 0.05, (printed, exact))
                self.assertLessEqual(seconds(printed), float(exact) * 1.008 + 0.05, (printed, exact))
            for printed, exact in zip(rates, delivered[4:7]):
                self.assertGreaterEqual(rate(printed), float(exact) - 0.05e6, (printed, exact))
                self.assertLessEqual(rate(printed), float(exact) * 1.008 + 0.05e6, (printed, exact))

        # Every retry count from 1 to the highest (as far as the installer
        # retries by itself, 10), then each higher count seen.
        retried = {int(k): v for k, v in retries}
        highest = max(retried) if retried else 0
        buckets = ["%d: %s" % (n, retried.get(n, "0")) for n in range(1, min(highest, 10) + 1)]
        buckets += ["%d: %s" % (n, retried[n]) for n in sorted(retried) if n > 10]
        self.assertIn("Retries: %d reports with retries%s\n" % (
            sum(int(v) for v in retried.values()), " (%s)" % ", ".join(buckets) if buckets else ""), summary)

    def test_the_database_gives_every_number_of_the_summary(self):
        log = os.path.join(self.tmp, "bench.log")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "bench", "reports_log.py"), log, str(LINES)],
                       check=True)
        summary, rows = self.load(log)
        self.assertSummaryIsTheDatabase(summary, rows)

    def test_a_hostile_log_gives_the_database_s_numbers_too(self):
        # A flood of forged codes and download errors beside 500 real
        # failures, forged names that imitate the "(none)" row, Windows
        # version texts that imitate parsed ones, and retry counts past 10.
        lines = [report(fields(result=100000 + i, error=30000 + i, name="forged-%d.exe" % i, uid="f%d" % i,
                               retries=i % 13)) for i in range(1000)]
        lines += [report(fields(result=52, error=12029, name="QuarnelBetaSetup.exe", uid="m%d" % i))
                  for i in range(500)]
        lines += [report(fields(name="", os_version="6.1 Windows 7", uid="n%d" % i)) for i in range(40)]
        lines += [report(fields(name="(none)", os_version="Windows 6 1 7601 2", uid="o%d" % i)) for i in range(25)]
        lines += [report(fields(name="(locale)", uid="p%d" % i)) for i in range(3)]
        log = os.path.join(self.tmp, "hostile.log")
        with open(log, "w", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in lines))
        summary, rows = self.load(log)
        self.assertSummaryIsTheDatabase(summary, rows)
        self.assertRegex(summary, r"\n  \(none\) +40 +100\.0%\n")
        self.assertRegex(summary, r"\n  \\x28none\) +25 +100\.0%\n")
        self.assertRegex(summary, r'\n  "6\.1 Windows 7" +40 +100\.0%\n')
        self.assertRegex(summary, r"\n  6\.1 Windows 7 +25 +100\.0%\n")
        self.assertRegex(summary, r"\n +52 +500 +31\.9%  download failed")


if __name__ == "__main__":
    unittest.main()
