"""The hand-over of field reports to a real database: a throw-away PostgreSQL
cluster (Debian's postgresql, made by the test, listening only on a Unix
socket in a temporary folder) gets the table of qnpack reports --sql-schema,
loads the CSV of a log made by the reports benchmark's generator with psql's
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

    def test_the_database_gives_every_number_of_the_summary(self):
        log = os.path.join(self.tmp, "bench.log")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "bench", "reports_log.py"), log, str(LINES)],
                       check=True)
        table = os.path.join(self.tmp, "reports.csv")
        run = subprocess.run([QNPACK, "reports", "--quiet", log, "--csv", table], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=dict(os.environ, QNPACK_UID_KEY="release key"), timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        summary = run.stdout.decode()
        os.chmod(table, 0o644)
        schema = subprocess.run([QNPACK, "reports", "--sql-schema"], stdout=subprocess.PIPE, check=True).stdout
        self.cluster.psql(stdin=schema)
        load = re.search(rb"\\copy reports FROM 'reports.csv' (WITH .*)", schema).group(1).decode()
        self.cluster.psql("-c", "\\copy reports FROM '%s' %s" % (table, load))

        rows = [self.cluster.query(sql) for sql in statements(QUERIES)]
        totals, days, codes, names, _, errors, downloads, retries = rows

        reports, machines, successes, percent = totals[0]
        self.assertIn("Reports: %s from %s machines\n" % (reports, machines), summary)
        self.assertRegex(summary, r"Success \(result 0\): %s of %s, %s%%" % (successes, reports, percent))

        def close(printed, exact, margin=0.051):
            self.assertLessEqual(abs(float(printed) - float(exact)), margin, (printed, exact))

        def section(title):
            """Rows of the summary's table under title: (key, numbers...)."""
            part = summary.split(title, 1)[1].split("\n")[1:]
            found = []
            for line in part:
                if not line.startswith("  ") or line.startswith("  ("):
                    break
                found.append(re.match(r"  (.*?) +(\d+) +(\S+)%$", line).groups())
            return found

        printed_days = section("By day")
        self.assertEqual([d[0] for d in printed_days], [d[0] for d in days])
        for (day, count, pct), (_, db_count, db_pct) in zip(printed_days, days):
            self.assertEqual(count, db_count, day)
            close(pct, db_pct)

        printed_names = section("By installer name")
        self.assertEqual(sorted(n[0] for n in printed_names), sorted(n[0] for n in names))
        by_name = {n[0]: n[1:] for n in names}
        for name, count, pct in printed_names:
            self.assertEqual(count, by_name[name][0], name)
            close(pct, by_name[name][1])

        for code, count, share in codes:
            found = re.search(r"\n +%s +(\d+) +(\S+)%%  " % code, summary)
            self.assertIsNotNone(found, "result %s is in the summary" % code)
            self.assertEqual(found.group(1), count, code)
            close(found.group(2), share)

        for error, count in errors:
            self.assertRegex(summary, r"\n  %s +%s\n" % (error, count))

        delivered = downloads[0]
        self.assertIn("Downloads that delivered the installer: %s\n" % delivered[0], summary)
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

        retried = dict(retries)
        self.assertIn("Retries: %d reports with retries (1: %s, 2: %s, 3: %s)" % (
            sum(int(v) for v in retried.values()), retried.get("1", "0"), retried.get("2", "0"),
            retried.get("3", "0")), summary)


if __name__ == "__main__":
    unittest.main()
