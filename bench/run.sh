#!/usr/bin/env bash
# The payload and release-tool benchmarks on real data from Debian packages
# (see bench/bench.py for the figures). Run after a build (./run bench does
# both). Usage: bench/run.sh [full] [decode] [digest] [delta]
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
exec python3 "$top/bench/bench.py" "$b" "$b/bench-data" "$@"
