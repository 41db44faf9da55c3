#!/usr/bin/env bash
# The payload and release-tool benchmarks on real data from Debian packages
# (see bench/bench.py for the figures), then the extraction and full-install
# benchmarks under Wine (bench/extract.py, bench/install_bench.py). Run after
# a build (./run bench does both).
# Usage: bench/run.sh [full] [decode] [digest] [delta] [release] [stub] [extract] [install] [reports]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
b=${QN_BUILD:-build}
case "$b" in /*) ;; *) b="$top/$b" ;; esac

# The baselines and the instruction counter.
need=()
for pair in bsdiff:bsdiff xdelta3:xdelta3 zstd:zstd xz:xz-utils openssl:openssl valgrind:valgrind; do
  command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get install -y -q "${need[@]}" >/dev/null
fi

# A configure run picks up bench programs added since the last one.
cmake -S "$top" -B "$b/host" >/dev/null
cmake --build "$b/host" --target decode_bench digest_bench patch_bench payload_dump qnpack >/dev/null
bash "$top/bench/data.sh" "$b/bench-data"

figures=() wine_benches=()
for name in "$@"; do
  case "$name" in
    extract | install) wine_benches+=("$name") ;;
    reports) reports_bench=1 ;;
    *) figures+=("$name") ;;
  esac
done
if [ $# -eq 0 ]; then wine_benches=(extract install); fi

if [ $# -eq 0 ] || [ ${#figures[@]} -gt 0 ]; then
  python3 "$top/bench/bench.py" "$b" "$b/bench-data" "${figures[@]}"
fi
if [ $# -eq 0 ] || [ -n "${reports_bench:-}" ]; then
  echo
  python3 "$top/bench/reports_bench.py" "$b"
fi
export QN_BUILD="$b"
# The Wine benchmarks run the Windows build that the tests run (build/win64
# where this machine cannot run 32-bit programs).
cache() { sed -n "s/^$1:[A-Z]*=//p" "$b/host/CMakeCache.txt"; }
export QN_WIN_DIR="$(cache QN_WIN_DIR)" QN_WIN_ARCH="$(cache QN_WIN_ARCH)"
for name in "${wine_benches[@]}"; do
  echo
  case "$name" in
    extract) python3 "$top/bench/extract.py" ;;
    install) python3 "$top/bench/install_bench.py" ;;
  esac
done
