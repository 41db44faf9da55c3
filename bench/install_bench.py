#!/usr/bin/env python3
"""Full-install benchmark under Wine: a big full installer (the wine32 PE
DLLs that bench/wine_dlls.list names, about 100 MB, plus the stand-in
client) installed as a user runs it (/silent, per user, the normal user's
token), from the start of the process to its exit, against

  - the extraction alone: extract_bench.exe extract, the installer's
    ExtractPayload into an empty directory, started the same way, and
  - the bare decoding (extract_bench.exe decode) plus `cp -r` of the
    installed tree on the same disk and `sync` of the copied files (the
    extraction flushes every file it writes),

and the cost of those flushes: the extraction alone against the same
without them (extract_bench.exe unflushed),

each the median of the rounds, as ratios. Also the size of the shipped
QuarnelBetaSetup.exe without payload (goal <= 192 KiB).

    bench/install_bench.py [--tree DIR] [--rounds N]

BUILD is QN_BUILD (default build); the Windows tree must be built (the
script builds extract_bench, which is not built by default).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(TOP, os.environ.get("QN_BUILD", "build"))
os.environ.setdefault("QN_SOURCE_DIR", TOP)
os.environ.setdefault("QN_HOST_DIR", os.path.join(BUILD, "host"))
os.environ.setdefault("QN_WIN_DIR", os.path.join(BUILD, "win"))
sys.path.insert(0, os.path.join(TOP, "tests", "harness"))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))

import trees  # noqa: E402
import wineprefix  # noqa: E402
from extract_support import read_tree  # noqa: E402
from install_support import client_exe, pack_full  # noqa: E402

WINE_DLLS = "/usr/lib/i386-linux-gnu/wine/i386-windows"
STUB_GOAL = 192 * 1024
MIB = 1 << 20


def dll_names():
    """The fixed, sorted list of the payload benchmarks."""
    with open(os.path.join(TOP, "bench", "wine_dlls.list")) as f:
        return sorted(line.strip() for line in f if line.strip() and not line.startswith("#"))


def make_tree():
    """{name: bytes} of the benchmark's client: the DLLs and the stand-in
    client side by side."""
    files = {}
    for name in dll_names():
        path = os.path.join(WINE_DLLS, name)
        if not os.path.isfile(path):
            raise SystemExit(f"bench: {path} is missing (apt-get install wine32:i386)")
        with open(path, "rb") as f:
            files[name] = f.read()
    with open(client_exe(), "rb") as f:
        files["QuarnelBeta.exe"] = f.read()
    return files


class Bench:
    def __init__(self, prefix, installer_host):
        self.prefix = prefix
        self.user = prefix.user_name
        self.directory = f"C:\\users\\{self.user}\\AppData\\Roaming\\QuarnelBeta"
        self.target = "C:\\bench\\extracted"
        self.installer = prefix.put_installer(source=installer_host)
        self.tool = prefix.windows_path(trees.win_tool("extract_bench"))

    def clear(self, windows_path):
        shutil.rmtree(self.prefix.unix_path(windows_path), ignore_errors=True)

    def timed(self, program, *args, **options):
        start = time.monotonic()
        result = self.prefix.run(program, *args, asuser=True, timeout=1800, **options)
        return time.monotonic() - start, result

    def install(self):
        self.clear(self.directory)
        seconds, result = self.timed(self.installer, "/silent", env={"QN_CLIENT_MODE": "exit"})
        if result.code != 0:
            raise SystemExit(f"bench: the install failed: {result!r}")
        return seconds

    def extract(self, mode="extract"):
        self.clear(self.target)
        seconds, result = self.timed(self.tool, mode, self.installer, self.target)
        if result.code != 0 or "result 0" not in result.stdout:
            raise SystemExit(f"bench: extract_bench {mode} failed: {result!r}")
        return seconds

    def decode_and_copy(self):
        seconds, result = self.timed(self.tool, "decode", self.installer)
        if result.code != 0 or "result 0" not in result.stdout:
            raise SystemExit(f"bench: extract_bench decode failed: {result!r}")
        source = self.prefix.unix_path(self.directory)
        copy = self.prefix.unix_path("C:\\bench\\copied")
        shutil.rmtree(copy, ignore_errors=True)
        start = time.monotonic()
        subprocess.run(["cp", "-r", source, copy], check=True)
        subprocess.run(["sync", "--"] + [os.path.join(d, n) for d, _, names in os.walk(copy) for n in names],
                       check=True)
        return seconds + time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tree", help="pack this folder instead of the wine32 DLLs")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    subprocess.run(["cmake", "--build", trees.win_dir(), "--target", "extract_bench", "QuarnelBetaSetup"],
                   check=True, stdout=subprocess.DEVNULL)
    stub = os.path.getsize(trees.win_file("QuarnelBetaSetup.exe"))

    work = tempfile.mkdtemp(prefix="qn-install-bench-")
    try:
        files = read_tree(args.tree) if args.tree else make_tree()
        if "QuarnelBeta.exe" not in files:
            with open(client_exe(), "rb") as f:
                files["QuarnelBeta.exe"] = f.read()
        size = sum(len(d) for d in files.values())
        installer = os.path.join(work, "QuarnelBetaSetup.exe")
        start = time.monotonic()
        pack_full(files, installer, work=work)
        print(f"tree: {len(files)} files, {size / MIB:.1f} MiB; installer {os.path.getsize(installer) / MIB:.1f} MiB "
              f"(packed in {time.monotonic() - start:.0f} s)", flush=True)

        with wineprefix.Prefix("install-bench") as prefix:
            bench = Bench(prefix, installer)
            bench.install()  # warms the caches and checks the result
            landed = read_tree(prefix.unix_path(bench.directory))
            landed.pop("inst_ver.dat", None)
            landed.pop("QuarnelBeta.log", None)
            if landed != files:
                raise SystemExit("bench: the installed tree differs from the packed one")
            times = {"install": [], "extract": [], "unflushed": [], "decode+cp": []}
            for n in range(args.rounds):
                times["install"].append(bench.install())
                times["extract"].append(bench.extract())
                times["unflushed"].append(bench.extract("unflushed"))
                times["decode+cp"].append(bench.decode_and_copy())
                print(f"round {n + 1}: " + ", ".join(f"{k} {v[-1]:.2f} s" for k, v in times.items()), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    median = {k: statistics.median(v) for k, v in times.items()}
    print()
    print(f"full install (silent, per user, start to exit)  {median['install']:.2f} s")
    print(f"extraction alone (extract_bench extract)        {median['extract']:.2f} s   "
          f"ratio install / extraction     {median['install'] / median['extract']:.2f}")
    print(f"extraction without flushes                      {median['unflushed']:.2f} s   "
          f"flush cost (extraction ratio)  {median['extract'] / median['unflushed']:.2f}")
    print(f"bare decoding + cp -r + sync of the tree        {median['decode+cp']:.2f} s   "
          f"ratio install / (decode + cp)  {median['install'] / median['decode+cp']:.2f}")
    verdict = "met" if stub <= STUB_GOAL else "MISSED"
    print(f"QuarnelBetaSetup.exe without payload            {stub} bytes ({stub / 1024:.1f} KiB; "
          f"goal <= 192 KiB: {verdict})")


if __name__ == "__main__":
    main()
