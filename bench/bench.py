"""The payload and release-tool benchmarks on real data.

    bench.py BUILD DATA [FIGURE ...]

BUILD is the build folder (its host/ and win/ trees), DATA the folder that
bench/data.sh filled. FIGURE is any of full, decode, digest, delta, release, stub (all when
none is named). Every figure is a ratio against a baseline measured in the
same run; every round trip is checked byte for byte before the table is
printed. decode and digest use the full installer and its entry sequence;
when full is not named they reuse those of an earlier run (or make them).
"""
import os
import sys

import figures
from context import Bench
import measure


def machine_conditions():
    model = "unknown processor"
    sha = False
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name") and model == "unknown processor":
                model = line.split(":", 1)[1].strip()
            if line.startswith("flags"):
                sha = sha or " sha_ni" in line
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    return "%s, %d cores, SHA extensions %s, load average %s" % (
        model, os.cpu_count() or 0, "yes" if sha else "no", load)


def print_table(rows):
    header = ("figure", "measured", "ratio", "target", "result")
    lines = [header] + [(r.name, r.measured, r.ratio_text(), r.target_text(), r.verdict()) for r in rows]
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    for n, line in enumerate(lines):
        print("  ".join(text.ljust(widths[i]) for i, text in enumerate(line)).rstrip())
        if n == 0:
            print("  ".join("-" * w for w in widths))


def main():
    build, data = sys.argv[1:3]
    chosen = sys.argv[3:] or list(figures.ORDER)
    unknown = [c for c in chosen if c not in figures.ORDER]
    if unknown:
        raise SystemExit("bench: unknown figure %s (choose from %s)" % (", ".join(unknown), ", ".join(figures.ORDER)))
    bench = Bench(build, data)
    print("machine: " + machine_conditions())
    rows = []
    try:
        for name in figures.ORDER:
            if name in chosen:
                rows += figures.ORDER[name](bench)
    except measure.Failed as e:
        raise SystemExit("bench: %s" % e)
    print()
    print("machine at the end: " + machine_conditions())
    print()
    print_table(rows)
    for r in rows:
        for note in r.notes:
            print("  %s: %s" % (r.name, note))


if __name__ == "__main__":
    main()
