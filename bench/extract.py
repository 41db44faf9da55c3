#!/usr/bin/env python3
"""Extraction benchmark under Wine: a big full installer extracted into an
empty directory and over the previous contents, against the bare decoding
of the same payload plus `cp -r` and `sync` of the resulting tree on the same disk,
and the extraction's peak private memory. Then the crash-safety test with
more kills than the test suite runs.

    bench/extract.py [--tree DIR] [--rounds N] [--kills N]

The tree defaults to BUILD/bench-data/wine32 (bench/data.sh makes it), else
to a copy of the wine32 PE DLLs that bench/wine_dlls.list names (about 100
MB of /usr/lib/i386-linux-gnu/wine/i386-windows). BUILD is QN_BUILD
(default build). Targets: wall time ratio <= 1.25 and peak private memory
<= 64 MiB.
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(TOP, os.environ.get("QN_BUILD", "build"))
os.environ.setdefault("QN_HOST_DIR", os.path.join(BUILD, "host"))
os.environ.setdefault("QN_WIN_DIR", os.path.join(BUILD, "win"))
sys.path.insert(0, os.path.join(TOP, "tests", "harness"))

import trees  # noqa: E402
import wineprefix  # noqa: E402

WINE_DLLS = "/usr/lib/i386-linux-gnu/wine/i386-windows"
TARGET = r"C:\bench\app"
MIB = 1 << 20


def default_tree(work):
    """The payload benchmarks' DLL set, which bench/wine_dlls.list names."""
    made = os.path.join(BUILD, "bench-data", "wine32")
    if os.path.isdir(made):
        return made
    tree = os.path.join(work, "wine32")
    if not os.path.isdir(tree):
        with open(os.path.join(TOP, "bench", "wine_dlls.list")) as f:
            names = [line.strip() for line in f if line.strip() and not line.startswith("#")]
        os.makedirs(tree + ".tmp", exist_ok=True)
        for name in names:
            shutil.copy2(os.path.join(WINE_DLLS, name), os.path.join(tree + ".tmp", name))
        os.rename(tree + ".tmp", tree)
    return tree


def tree_size(root):
    total = count = 0
    for dirpath, _, names in os.walk(root):
        for name in names:
            total += os.path.getsize(os.path.join(dirpath, name))
            count += 1
    return total, count


def same_tree(a, b):
    """True when both trees hold the same files with the same bytes (b may
    hold "inst_ver.dat" besides)."""
    for dirpath, dirs, names in os.walk(a):
        rel = os.path.relpath(dirpath, a)
        for name in names:
            other = os.path.join(b, rel, name)
            if not os.path.isfile(other) or not filecmp.cmp(os.path.join(dirpath, name), other, shallow=False):
                return False
    return tree_size(b)[1] == tree_size(a)[1] + 1


class Runner:
    def __init__(self, prefix, installer):
        self.prefix = prefix
        self.installer = prefix.windows_path(installer)
        self.tool = trees.win_tool("extract_bench")
        self.target = prefix.unix_path(TARGET)

    def bench(self, *args):
        start = time.monotonic()
        result = self.prefix.wine([self.tool] + list(args), timeout=1800)
        wall = time.monotonic() - start
        figures = dict(line.split() for line in result.stdout.splitlines() if len(line.split()) == 2)
        if result.code != 0 or figures.get("result") != "0":
            raise SystemExit(f"bench: extract_bench {' '.join(args)} failed: {result!r}")
        return {"wall": wall, "ms": int(figures["ms"]) / 1000.0, "peak": int(figures["peak_private"])}

    def decode(self):
        return self.bench("decode", self.installer)

    def extract(self, flushed=True):
        return self.bench("extract" if flushed else "unflushed", self.installer, TARGET)

    def copy(self):
        """cp -r of the tree, then sync of every copied file: the extraction
        flushes each file it writes, so the baseline does too."""
        copy = self.target + "-copy"
        shutil.rmtree(copy, ignore_errors=True)
        start = time.monotonic()
        subprocess.run(["cp", "-r", self.target, copy], check=True)
        files = [os.path.join(d, n) for d, _, names in os.walk(copy) for n in names]
        subprocess.run(["sync", "--"] + files, check=True)
        seconds = time.monotonic() - start
        shutil.rmtree(copy)
        return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tree")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--kills", type=int, default=200)
    args = parser.parse_args()

    subprocess.run(["cmake", "--build", os.environ["QN_WIN_DIR"], "--target", "extract_bench", "extract_tool",
                    "holdfile"], check=True, stdout=subprocess.DEVNULL)
    work = os.path.join(BUILD, "bench-extract")
    os.makedirs(work, exist_ok=True)
    tree = args.tree or default_tree(work)
    size, count = tree_size(tree)
    installer = os.path.join(work, "full.exe")
    print(f"extract: packing {tree} ({count} files, {size / MIB:.1f} MiB)", flush=True)
    subprocess.run([trees.host_tool("qnpack"), "full", "--quiet", "--stub", trees.win_file("QuarnelBetaSetup.exe"),
                    "--in", tree, "-o", installer], check=True)
    print(f"extract: installer {os.path.getsize(installer) / MIB:.1f} MiB", flush=True)

    with wineprefix.Prefix("bench-extract") as prefix:
        run = Runner(prefix, installer)
        decode, empty, over, copy, unflushed = [], [], [], [], []
        for i in range(args.rounds):
            decode.append(run.decode())
            shutil.rmtree(run.target, ignore_errors=True)
            empty.append(run.extract())
            if not same_tree(tree, run.target):
                raise SystemExit("bench: the extracted tree differs from the packed one")
            copy.append(run.copy())
            over.append(run.extract())  # over the previous contents
            if not same_tree(tree, run.target):
                raise SystemExit("bench: the tree extracted over the old one differs from the packed one")
            unflushed.append(run.extract(flushed=False))
            print(f"extract: round {i + 1}: decode {decode[-1]['wall']:.2f} s, cp -r + sync {copy[-1]:.2f} s, "
                  f"into empty {empty[-1]['wall']:.2f} s, over previous {over[-1]['wall']:.2f} s, "
                  f"over previous unflushed {unflushed[-1]['wall']:.2f} s", flush=True)

    best = lambda runs, key="wall": min(r[key] for r in runs)  # noqa: E731
    baseline = best(decode) + min(copy)
    baseline_inside = best(decode, "ms") + min(copy)
    peak = max(r["peak"] for r in empty + over)
    rows = [
        ("into empty / (decode + cp -r + sync)", f"{best(empty):.2f} s vs {best(decode):.2f} + {min(copy):.2f} s",
         best(empty) / baseline, "<= 1.25", best(empty) / baseline <= 1.25),
        ("over previous / (decode + cp -r + sync)", f"{best(over):.2f} s vs {best(decode):.2f} + {min(copy):.2f} s",
         best(over) / baseline, "<= 1.25", best(over) / baseline <= 1.25),
        ("flush cost: over previous / unflushed", f"{best(over):.2f} s vs {best(unflushed):.2f} s",
         best(over) / best(unflushed), "info", None),
        ("  same, inside the process", f"{best(over, 'ms'):.2f} s vs {best(unflushed, 'ms'):.2f} s",
         best(over, "ms") / best(unflushed, "ms"), "info", None),
        ("  same, inside the process (vs decode)", f"{best(empty, 'ms'):.2f} / {best(over, 'ms'):.2f} s vs "
         f"{best(decode, 'ms'):.2f} + {min(copy):.2f} s", best(over, "ms") / baseline_inside, "info", None),
        ("peak private memory (MiB)", f"{peak / MIB:.1f} MiB; decode alone {max(r['peak'] for r in decode) / MIB:.1f}",
         peak / MIB / 64, "<= 64 MiB", peak <= 64 * MIB),
    ]
    print()
    print(f"{'figure':36} {'measured':44} {'ratio':>7}  {'target':10} result")
    for name, measured, ratio, target, ok in rows:
        verdict = "" if ok is None else "PASS" if ok else "MISS"
        print(f"{name:36} {measured:44} {ratio:7.3f}  {target:10} {verdict}")
    print(f"(best of {args.rounds}; wall times of whole Wine processes, cp -r and sync on the prefix's disk)")

    if args.kills:
        print(f"\nextract: crash safety with {args.kills} kills", flush=True)
        env = dict(os.environ, QN_CRASH_RUNS=str(args.kills), PYTHONPATH=os.path.join(TOP, "tests", "harness"))
        subprocess.run([sys.executable, os.path.join(TOP, "tests", "e2e", "test_extract_crash.py")], env=env,
                       check=True)


if __name__ == "__main__":
    main()
