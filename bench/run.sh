#!/usr/bin/env bash
# Benchmarks of the release tool on real data: two versions of a few Debian
# packages, unpacked, compared with bsdiff (the baseline), xdelta3 -9 and
# zstd --patch-from --ultra -22 --long. Usage: bench/run.sh [PACKAGE ...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
b=${QN_BUILD:-build}
qnpack="$top/$b/host/qnpack"
data="$top/$b/bench-data"
packages=("$@")
[ ${#packages[@]} -gt 0 ] || packages=(libssl3 libpython3.11-stdlib libc6)
mkdir -p "$data"
for pkg in "${packages[@]}"; do
  # The two newest versions the package lists know of.
  mapfile -t versions < <(apt-cache madison "$pkg" | awk -F'|' '{gsub(/ /,"",$2); print $2}' | sort -uVr | head -2)
  if [ ${#versions[@]} -lt 2 ]; then
    echo "bench: $pkg has only one version in the package lists; skipped"
    continue
  fi
  dirs=()
  for v in "${versions[1]}" "${versions[0]}"; do
    d="$data/$pkg/$v"
    if [ ! -d "$d" ]; then
      mkdir -p "$data/$pkg/deb"
      (cd "$data/$pkg/deb" && apt-get download -q "$pkg=$v" >/dev/null 2>&1)
      dpkg-deb -x "$data/$pkg/deb/"*"_$(echo "$v" | sed 's/^[0-9]*://')_"*.deb "$d"
      # qnpack refuses links; an installed client has none either.
      find "$d" -type l -delete
    fi
    dirs+=("$d")
  done
  python3 "$top/bench/delta_compare.py" "$qnpack" "${dirs[0]}" "${dirs[1]}" "$pkg ${versions[1]} -> ${versions[0]}"
  echo
done
