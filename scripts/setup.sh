#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine and unpacks
# the LZMA SDK's C sources under build/third_party. Safe to run again: it only
# does what is missing.
#
# It also finds out once whether this machine runs 32-bit programs (some
# kernels refuse them) by running the 32-bit loader, and writes the answer to
# build/machine.env: 32-bit Wine and its i386 packages are installed only
# where they can run; 64-bit Wine and the x86-64 cross compilers always.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
third="$top/build/third_party"

packages=(
  cmake make g++ clang libclang-rt-14-dev
  g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  wine wine64 xvfb x11-apps xauth imagemagick
  googletest libgtest-dev libdivsufsort-dev liblzma-dev zlib1g-dev libssl-dev libcli11-dev
  osslsigncode openssl bsdiff xdelta3 zstd xz-utils
  python3 dpkg-dev nlohmann-json3-dev
  chromium postgresql
)

sudo_() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

machine_env="$top/build/machine.env"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

need_update=
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_ dpkg --add-architecture i386
  need_update=1
fi

# The deb-src entry repeats the machine's own Debian entries (addresses,
# suites, components, keyring), so a mirror set up on the machine is used.
src_list=/etc/apt/sources.list.d/qn-deb-src.sources
entry=$(python3 "$top/scripts/deb_src_entry.py")
if [ -z "$entry" ]; then
  echo "setup: no Debian package source found in /etc/apt to derive a deb-src entry from" >&2
  exit 1
fi
if [ "$(cat "$src_list" 2>/dev/null)" != "$entry" ]; then
  printf '%s\n' "$entry" | sudo_ tee "$src_list" >/dev/null
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
installed libc6:i386 || missing+=(libc6:i386)
if [ ${#missing[@]} -gt 0 ] || [ -n "$need_update" ]; then
  sudo_ apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_ env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  missing=()
fi

# Asked of the machine, not read from the kernel's configuration: a kernel
# can say IA32 emulation is on and still refuse to run i386 programs.
if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then runs_32bit=yes; else runs_32bit=no; fi
if [ "$runs_32bit" = yes ] && ! installed wine32:i386; then
  echo "setup: installing wine32"
  sudo_ env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends wine32:i386 >/dev/null
fi
mkdir -p "$top/build"
printf 'QN_MACHINE_RUNS_32BIT=%s\n' "$runs_32bit" > "$machine_env"

# The LZMA SDK's C sources (decoder, encoder, match finder, x86 filter) from
# Debian's 7zip source package. Never committed; unpacked here once.
if [ ! -f "$third/lzma/C/LzmaDec.c" ]; then
  rm -rf "$third/7zip-src" "$third/lzma"
  mkdir -p "$third/7zip-src"
  (cd "$third/7zip-src" && apt-get source -qq --download-only 7zip >/dev/null 2>&1 || \
     { sudo_ apt-get -o DPkg::Lock::Timeout=600 update -qq; apt-get source -qq --download-only 7zip >/dev/null; })
  (cd "$third/7zip-src" && dpkg-source -x --no-check ./*.dsc src >/dev/null)
  mkdir -p "$third/lzma"
  cp -r "$third/7zip-src/src/C" "$third/lzma/C"
  rm -rf "$third/7zip-src"
fi
echo "setup: ready"
