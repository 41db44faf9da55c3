#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine and unpacks
# the LZMA SDK's C sources under build/third_party. Safe to run again: it only
# does what is missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
third="$top/build/third_party"

packages=(
  cmake make g++ clang libclang-rt-14-dev
  g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32 xvfb x11-apps xauth imagemagick
  googletest libgtest-dev libdivsufsort-dev libssl-dev
  osslsigncode openssl bsdiff xdelta3 zstd xz-utils
  python3 dpkg-dev
)

sudo_() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_ dpkg --add-architecture i386
  need_update=1
fi
for p in "${packages[@]}"; do
  # wine32 is an i386 package; dpkg-query names it with its architecture.
  q=$p; [ "$p" = wine32 ] && q=wine32:i386
  dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

src_list=/etc/apt/sources.list.d/qn-deb-src.sources
if [ ! -f "$src_list" ]; then
  sudo_ tee "$src_list" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi

if [ ${#missing[@]} -gt 0 ] || [ -n "${need_update:-}" ]; then
  sudo_ apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_ env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The LZMA SDK's C sources (decoder, encoder, match finder, x86 filter) from
# Debian's 7zip source package. Never committed; unpacked here once.
if [ ! -f "$third/lzma/C/LzmaDec.c" ]; then
  rm -rf "$third/7zip-src" "$third/lzma"
  mkdir -p "$third/7zip-src"
  (cd "$third/7zip-src" && apt-get source -qq --download-only 7zip >/dev/null 2>&1 || \
     { sudo_ apt-get update -qq; apt-get source -qq --download-only 7zip >/dev/null; })
  (cd "$third/7zip-src" && dpkg-source -x --no-check ./*.dsc src >/dev/null)
  mkdir -p "$third/lzma"
  cp -r "$third/7zip-src/src/C" "$third/lzma/C"
  rm -rf "$third/7zip-src"
fi
echo "setup: ready"
