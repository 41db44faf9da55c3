#!/usr/bin/env bash
# Installs what the asked work needs on a Debian 12 machine and unpacks the
# LZMA SDK's C sources under build/third_party. Safe to run again: it only
# does what is missing.
#
#   scripts/setup.sh [NEED...]     NEED: demo, host, san, fuzz, tooling, win,
#                                  e2e, bench, all (the default)
#
# demo needs only the host compiler, the cross compiler and the Wine of the
# build that this machine runs; each test layer adds its own tools (clang for
# fuzz, chromium and postgresql for tooling, signing tools for e2e, ...).
#
# It also finds out once whether this machine runs 32-bit programs (some
# kernels refuse them) by running the 32-bit loader, and writes the answer to
# build/machine.env: 32-bit Wine and its i386 packages are installed only
# where they can run; 64-bit Wine and the x86-64 cross compilers always.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
third="$top/build/third_party"

base=(cmake make g++ python3 dpkg-dev xz-utils
      googletest libgtest-dev libdivsufsort-dev zlib1g-dev libssl-dev libcli11-dev nlohmann-json3-dev)
mingw_i686=(g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686)
mingw_x86_64=(g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64)
wine_base=(wine wine64 xvfb xauth)
declare -A extra=(
  [fuzz]="clang libclang-rt-14-dev"
  [tooling]="osslsigncode openssl chromium postgresql"
  [e2e]="osslsigncode openssl x11-apps imagemagick"
  [bench]="bsdiff xdelta3 zstd osslsigncode openssl"
)

needs=("$@")
[ ${#needs[@]} -gt 0 ] || needs=(all)
for need in "${needs[@]}"; do
  case "$need" in
    demo | host | san | fuzz | tooling | win | e2e | bench | all) ;;
    *) echo "setup: unknown need '$need' (demo, host, san, fuzz, tooling, win, e2e, bench, all)" >&2; exit 2 ;;
  esac
done
wants() { local n; for n in "${needs[@]}"; do [ "$n" = all ] || [ "$n" = "$1" ] && return 0; done; return 1; }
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

# Asked of the machine, not read from the kernel's configuration: a kernel
# can say IA32 emulation is on and still refuse to run i386 programs. The
# loader comes with libc6:i386, so that is installed first.
add_missing() { local p; for p in "$@"; do installed "$p" || missing+=("$p"); done; }
install_missing() {
  if [ ${#missing[@]} -gt 0 ] || [ -n "$need_update" ]; then
    sudo_ apt-get -o DPkg::Lock::Timeout=600 update -qq
    need_update=
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo_ env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
      --no-install-recommends "${missing[@]}" >/dev/null
    missing=()
  fi
}
missing=()
add_missing "${base[@]}" libc6:i386
install_missing
if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then runs_32bit=yes; else runs_32bit=no; fi

# The Windows build that the Wine layers and the demo run: the i686 one
# where 32-bit programs run (QN_WIN_ARCH may force either), else x86-64.
run_arch=${QN_WIN_ARCH:-}
[ -n "$run_arch" ] || { [ "$runs_32bit" = yes ] && run_arch=i686 || run_arch=x86_64; }
if wants demo && ! wants all && [ ${#needs[@]} -eq 1 ]; then
  # The demo builds and runs one Windows tree only.
  [ "$run_arch" = i686 ] && add_missing "${mingw_i686[@]}" || add_missing "${mingw_x86_64[@]}"
else
  add_missing "${mingw_i686[@]}" "${mingw_x86_64[@]}"
fi
if wants demo || wants win || wants e2e || wants bench; then
  add_missing "${wine_base[@]}"
  [ "$runs_32bit" = yes ] && add_missing wine32:i386
fi
for need in fuzz tooling e2e bench; do
  # shellcheck disable=SC2086
  wants "$need" && add_missing ${extra[$need]}
done
install_missing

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
