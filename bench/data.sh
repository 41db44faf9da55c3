#!/usr/bin/env bash
# The benchmarks' real data, made from Debian packages under DATA (never
# committed). Usage: bench/data.sh DATA
#   DATA/wine32/           the DLLs named in bench/wine_dlls.list, copied from
#                          wine32's install folder
#   DATA/thunderbird/old/  the older and the newer of the two thunderbird
#   DATA/thunderbird/new/  versions the package lists offer, unpacked, with
#                          symbolic links dropped (qnpack refuses them, and an
#                          installed client has none either)
#   DATA/thunderbird/versions  "OLD NEW", and the links dropped from each
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
data=$1
dlls=/usr/lib/i386-linux-gnu/wine/i386-windows

if [ ! -d "$dlls" ]; then
  apt-get install -y -q wine32:i386 >/dev/null
fi
mkdir -p "$data/wine32"
grep -v '^#' "$top/bench/wine_dlls.list" | while read -r name; do
  if [ ! -f "$data/wine32/$name" ]; then
    [ -f "$dlls/$name" ] && [ ! -L "$dlls/$name" ] || { echo "bench: $dlls/$name is missing" >&2; exit 1; }
    cp "$dlls/$name" "$data/wine32/$name"
  fi
done

tb="$data/thunderbird"
if [ ! -f "$tb/versions" ]; then
  # The two newest versions the package lists know of (bookworm and
  # bookworm-security), older first.
  mapfile -t versions < <(apt-cache madison thunderbird | awk -F'|' '{gsub(/ /,"",$2); print $2}' | sort -uV | tail -2)
  if [ ${#versions[@]} -lt 2 ]; then
    echo "bench: the package lists offer fewer than two thunderbird versions (run apt-get update)" >&2
    exit 1
  fi
  rm -rf "$tb"
  mkdir -p "$tb/deb"
  line="${versions[0]} ${versions[1]}"
  for which in old new; do
    v=${versions[0]}
    [ "$which" = new ] && v=${versions[1]}
    rm -f "$tb/deb/"*.deb
    (cd "$tb/deb" && apt-get download -q "thunderbird=$v" >/dev/null 2>&1)
    dpkg-deb -x "$tb/deb/"*.deb "$tb/$which.tmp"
    links=$(find "$tb/$which.tmp" -type l | wc -l)
    find "$tb/$which.tmp" -type l -delete
    mv "$tb/$which.tmp" "$tb/$which"
    line="$line $links"
  done
  rm -rf "$tb/deb"
  echo "$line" > "$tb/versions"
fi
