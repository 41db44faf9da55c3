"""Throughput and memory of `qnpack reports` on a generated access log of
one million report lines, against `zcat | wc -l` on the same file: the
floor, reading and decompressing the file without looking at a line.

    reports_bench.py [BUILD]        (BUILD defaults to build, or QN_BUILD)

The log is made once by bench/reports_log.py under BUILD/bench-data/ and
gzip-compressed there. Times are processor seconds (user + system of the
child and everything it waited for), the best of three runs; qnpack runs
on one core. Memory is the peak resident size that GNU time reports (the
rusage of a child forked from Python carries Python's own size). That
memory grows only with the distinct machines: a log of 100000 lines read
once and ten times over (the same machines) shows that it does not grow
with the number of lines, and the memory per machine is the peak above a
baseline run of as many lines from one machine, at 1 and 10 million
distinct uids (bare m= values piped in as they are made)."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINES = 1000000
ROUNDS = 3


def make_logs(data):
    os.makedirs(data, exist_ok=True)
    full = os.path.join(data, "reports-1m.log")
    tenth = os.path.join(data, "reports-100k.log")
    if not os.path.exists(full + ".gz"):
        subprocess.run([sys.executable, os.path.join(TOP, "bench", "reports_log.py"), full, str(LINES)], check=True)
        with open(full, "rb") as f, open(tenth, "wb") as out:
            for i, line in enumerate(f):
                if i == LINES // 10:
                    break
                out.write(line)
        for path in (full, tenth):
            subprocess.run(["gzip", "-6", "-k", "-f", path], check=True)
    if not os.path.exists(tenth + "-x10.gz"):
        # Ten gzip members one after the other are one gzip file of ten times the text.
        with open(tenth + ".gz", "rb") as f, open(tenth + "-x10.gz", "wb") as out:
            out.write(f.read() * 10)
    return full, tenth


def peak_mib(command):
    """Peak resident memory of one run of command, in MiB."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M"] + command, check=True,
                       stdout=subprocess.DEVNULL)
        return int(report.read().split()[-1]) / 1024.0


def peak_per_machine(qnpack, machines):
    """Peak memory in bytes of reading machines reports from as many distinct
    uids, and from one uid (the baseline): (bytes per uid, peak MiB, base MiB)."""
    sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
    from report_log import encoded
    fields = ["WebInstallerResult", "1", "4000", "31457280"] + ["0"] * 13 + [""] + ["0"] * 6 + \
        ["QuarnelBetaSetup.exe"]
    head = "m=" + encoded("\t".join(fields) + "\t")
    tail = encoded("\tWindows 10 0 19045 2") + "\n"
    peaks = []
    for distinct in (True, False):
        with tempfile.NamedTemporaryFile("r") as report:
            child = subprocess.Popen(["/usr/bin/time", "-o", report.name, "-f", "%M", qnpack, "reports", "--quiet",
                                      "-"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
            chunk = 100000
            for start in range(0, machines, chunk):
                ids = range(start, min(machines, start + chunk))
                child.stdin.write("".join(head + ("%040x" % (i if distinct else 0)) + tail for i in ids).encode())
            child.stdin.close()
            if child.wait() != 0:
                raise SystemExit("reports_bench: qnpack failed on the piped reports")
            peaks.append(int(report.read().split()[-1]) * 1024)
    return (peaks[0] - peaks[1]) / machines, peaks[0] / 2**20, peaks[1] / 2**20


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("QN_BUILD", "build")
    build = os.path.join(TOP, build) if not os.path.isabs(build) else build
    qnpack = os.path.join(build, "host", "qnpack")
    full, tenth = make_logs(os.path.join(build, "bench-data"))
    size = os.path.getsize(full)
    packed = os.path.getsize(full + ".gz")
    print("log: %d lines, %.1f MB plain, %.1f MB gzip-compressed" % (LINES, size / 1e6, packed / 1e6))

    commands = [["sh", "-c", 'zcat "$0" | wc -l', full + ".gz"],
                [qnpack, "reports", "--quiet", full + ".gz"],
                [qnpack, "reports", "--quiet", full]]
    floor, gz, plain = measure.best_of(ROUNDS, *commands)
    if floor.text.split()[0] != str(LINES) or ("Lines: %d read" % LINES) not in gz.text or gz.text != plain.text:
        raise SystemExit("reports_bench: the runs did not read the same lines")

    rows = [("zcat | wc -l (floor)", floor), ("qnpack reports, gzip", gz), ("qnpack reports, plain", plain)]
    print("%-24s %9s %9s %12s %9s %10s" % ("", "cpu s", "MB/s", "lines/s", "peak MiB", "vs floor"))
    for (name, r), command in zip(rows, commands):
        print("%-24s %9.2f %9.1f %12.0f %9.1f %10.2f" % (name, r.cpu, size / 1e6 / r.cpu, LINES / r.cpu,
                                                        peak_mib(command), r.cpu / floor.cpu))
    once = peak_mib([qnpack, "reports", "--quiet", tenth + ".gz"])
    ten = peak_mib([qnpack, "reports", "--quiet", tenth + "-x10.gz"])
    print("peak memory, 100000 lines read ten times over against once: %.1f / %.1f MiB = %.2f" % (ten, once,
                                                                                            ten / once))
    print("(MB/s counts the plain log's bytes; wall time of the gzip run: %.2f s)" % gz.seconds)
    for machines in (1000000, 10000000):
        per, peak, base = peak_per_machine(qnpack, machines)
        print("peak memory per distinct machine at %d machines: %.1f bytes (%.1f MiB against %.1f MiB for as many "
              "reports from one machine)" % (machines, per, peak, base))


if __name__ == "__main__":
    main()
