"""Writes a made-up web-server access log of result reports, as the web
installer sends them, for the reports benchmark and for trying the command.

    reports_log.py OUT LINES [SEED]

Most lines are reports in the combined format; a few are other requests and
damaged reports, as a real log has them. The same seed gives the same file."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from report_log import MONTHS, encoded  # noqa: E402

NAMES = ["QuarnelBetaSetup.exe", "QuarnelBetaSetup_de.exe", "QuarnelBetaSetup_fr.exe", "QuarnelBetaSetup (1).exe",
         "QuarnelBetaSetup_pt-BR.exe", "QuarnelBetaSetup-1.2.exe"]
SYSTEMS = ["Windows 10 0 19045 2", "Windows 10 0 22631 2", "Windows 6 1 7601 2", "Windows 6 3 9600 2",
           "Windows 5 1 2600 2"]
# (result, weight, download error, retries)
OUTCOMES = [(0, 850, 0, 0), (0, 40, 0, 1), (55, 40, 0, 0), (52, 30, 12029, 3), (19, 30, 0, 0), (53, 10, 0, 0),
            (51, 10, 0, 3), (54, 10, 0, 0), (4, 5, 0, 0)]


def main():
    out, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    names = [encoded(n) for n in NAMES]
    systems = [encoded(s) for s in SYSTEMS]
    outcomes = [o for o in OUTCOMES for _ in range(o[1])]
    machines = ["%040x" % rng.getrandbits(160) for _ in range(max(1, count // 5))]
    agent = '"-" "QuarnelBetaInstaller/1.0"'
    with open(out, "w", encoding="ascii", newline="\n") as f:
        for i in range(count):
            day = 1 + i * 28 // count
            stamp = "[%02d/%s/2024:%02d:%02d:%02d +0100]" % (day, MONTHS[2], rng.randrange(24), rng.randrange(60),
                                                          rng.randrange(60))
            ip = "198.51.%d.%d" % (rng.randrange(256), rng.randrange(256))
            kind = rng.randrange(1000)
            if kind < 8:
                f.write('%s - - %s "GET /favicon.ico HTTP/1.1" 404 153 %s\n' % (ip, stamp, agent))
                continue
            result, _, error, retries = rng.choice(outcomes)
            length = 0 if result in (4, 52) else 31457280 + rng.randrange(4096)
            ms = 0 if result == 4 else int(rng.lognormvariate(9.0, 0.8))
            cancel = 1 if result == 19 else 0
            fields = ["WebInstallerResult", "1", str(ms), str(length), str(retries), str(error),
                      str(rng.randrange(20000, 90000)) if result in (0, 55) else "0", str(result),
                      "3" if result == 55 else "0", str(cancel), str(rng.randrange(2) if kind < 100 else 0), "0",
                      str(cancel), "0", "0", "0", "1" if result not in (0, 19, 55) else "0", "", "0", "0",
                      "412", "300", "412", "300"]
            query = "%09".join(fields) + "%09" + rng.choice(names) + "%09" + rng.choice(machines) + "%09" + \
                rng.choice(systems)
            if kind < 12:
                query = query.replace("%09", "%x9", 1)  # a damaged escape
            f.write('%s - - %s "GET /?m=%s HTTP/1.1" 200 2 %s\n' % (ip, stamp, query, agent))


if __name__ == "__main__":
    main()
