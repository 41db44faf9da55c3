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
#   DATA/libnss3/          the same for the two newest libnss3 versions
#   DATA/libpython3.11/    and for the two newest libpython3.11 versions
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

# pair NAME PACKAGE: the two newest versions of PACKAGE that the package
# lists offer (the release and its security update), older first, unpacked
# into DATA/NAME/old and DATA/NAME/new.
pair() {
  local dir="$data/$1" package=$2
  [ -f "$dir/versions" ] && return 0
  local versions
  mapfile -t versions < <(apt-cache madison "$package" | awk -F'|' '$3 ~ /Packages/ {gsub(/ /,"",$2); print $2}' | sort -uV | tail -2)
  if [ ${#versions[@]} -lt 2 ]; then
    echo "bench: the package lists offer fewer than two $package versions (run apt-get update)" >&2
    exit 1
  fi
  rm -rf "$dir"
  mkdir -p "$dir/deb"
  local line="${versions[0]} ${versions[1]}" which v links
  for which in old new; do
    v=${versions[0]}
    [ "$which" = new ] && v=${versions[1]}
    rm -f "$dir/deb/"*.deb
    (cd "$dir/deb" && apt-get download -q "$package=$v" >/dev/null 2>&1)
    dpkg-deb -x "$dir/deb/"*.deb "$dir/$which.tmp"
    links=$(find "$dir/$which.tmp" -type l | wc -l)
    find "$dir/$which.tmp" -type l -delete
    mv "$dir/$which.tmp" "$dir/$which"
    line="$line $links"
  done
  rm -rf "$dir/deb"
  echo "$line" > "$dir/versions"
}

pair thunderbird thunderbird
# A security update of a package of shared libraries: small changes spread
# over large binaries, with addresses shifted behind each.
pair libnss3 libnss3
# The same kind of update of one large shared library, between two
# consecutive security releases.
pair libpython3.11 libpython3.11
