#!/usr/bin/env bash
# The benchmarks' real data, made from Debian packages under DATA (never
# committed). Usage: bench/data.sh DATA
#   DATA/wine32/           the DLLs named in bench/wine_dlls.list, from this
#                          release's libwine:i386 package file (its version
#                          in DATA/wine32.version)
#   DATA/thunderbird/old/  the older and the newer of the two thunderbird
#   DATA/thunderbird/new/  versions the package lists offer, unpacked, with
#                          symbolic links dropped (qnpack refuses them, and an
#                          installed client has none either)
#   DATA/thunderbird/versions  "OLD NEW", and the links dropped from each
#   DATA/libnss3/          the same for the two newest libnss3 versions
#   DATA/libpython3.11/    and for the two newest libpython3.11 versions
#   DATA/pe-major/         the x86-64 DLLs named in bench/wine64_dlls.list,
#                          from this release's libwine:amd64 (old) and the
#                          next release's (new), fetched as package files
#   DATA/pe-minor/         this project's i686 programs (PE32 with relocation
#                          tables) built at two commits a few changes apart
#   DATA/pe-major-stripped/ pe-major as programs ship: debug sections stripped
# The executable pairs are made first: they are the newest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
data=$1
mkdir -p "$data"
data=$(cd "$data" && pwd)

fail() { echo "bench: $*" >&2; exit 1; }

# The release after this machine's own, whose libwine is the newer side of
# pe-major, and the two commits of pe-minor, older first.
next_suite=trixie
pe_minor_commits=(59128c2 07037cd)

# newest PACKAGE ARCH [APT-OPTION ...]: the newest version of PACKAGE for
# ARCH that the package lists offer.
newest() {
  local package=$1 arch=$2
  shift 2
  apt-cache "$@" madison "$package:$arch" | awk -F'|' -v arch="$arch" '$3 ~ " " arch " Packages" {gsub(/ /,"",$2); print $2}' |
    sort -uV | tail -1
}

# unpack_dlls DEB FOLDER LIST TARGET: the DLLs named in LIST (a bench/*.list
# file), unpacked from FOLDER in the package file DEB into TARGET.
unpack_dlls() {
  local deb=$1 folder=$2 target=$4 names=() name
  mapfile -t names < <(grep -v '^#' "$3")
  mkdir -p "$target"
  dpkg-deb --fsys-tarfile "$deb" |
    tar -x -C "$target" --strip-components=$(($(tr -cd / <<< "$folder" | wc -c) + 1)) "${names[@]/#/.$folder/}"
  for name in "${names[@]}"; do
    [ -f "$target/$name" ] && [ ! -L "$target/$name" ] || fail "$deb has no file $name in $folder"
  done
}

# download DIR PACKAGE=VERSION [APT-OPTION ...]: the package file, in DIR.
# (apt-get download as root warns that its sandbox user cannot write there.)
download() {
  local dir=$1 package=$2
  shift 2
  (cd "$dir" && apt-get download -q "$@" "$package" >/dev/null 2>&1) || fail "apt-get download $package failed"
}

pe_major() {
  local dir="$data/pe-major"
  [ -f "$dir/versions" ] && return 0
  rm -rf "$dir"
  # A private apt configuration with its own lists and cache that sees the
  # next release only, through the machine's own mirror and keyring; the
  # machine's configuration is left as it is.
  local apt="$dir/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$dir/deb"
  python3 "$top/scripts/deb_src_entry.py" --next "$next_suite" > "$apt/next.sources"
  [ -s "$apt/next.sources" ] || fail "no Debian package source found in /etc/apt to derive a $next_suite entry from"
  local private=(-o "Dir::Etc::sourcelist=$apt/next.sources" -o "Dir::Etc::sourceparts=$apt/parts"
                 -o "Dir::State::lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  apt-get -q "${private[@]}" update >/dev/null
  local old new
  old=$(newest libwine amd64)
  new=$(newest libwine amd64 "${private[@]}")
  [ -n "$old" ] || fail "the package lists offer no libwine:amd64 (run apt-get update)"
  [ -n "$new" ] || fail "$next_suite offers no libwine:amd64"
  download "$dir/deb" "libwine:amd64=$old"
  download "$dir/deb" "libwine:amd64=$new" "${private[@]}"
  local which v
  for which in old new; do
    v=$old
    [ "$which" = new ] && v=$new
    unpack_dlls "$dir/deb/libwine_${v//:/%3a}_amd64.deb" /usr/lib/x86_64-linux-gnu/wine/x86_64-windows \
                "$top/bench/wine64_dlls.list" "$dir/$which.tmp"
    mv "$dir/$which.tmp" "$dir/$which"
  done
  rm -rf "$dir/deb" "$apt"
  echo "$old $new 0 0" > "$dir/versions"
}

# The i686 programs of the tree at each commit, configured and built apart
# from the working tree (from git archive, against the same third-party
# sources); the pair holds the programs that both commits build.
pe_minor() {
  local dir="$data/pe-minor"
  [ -f "$dir/versions" ] && return 0
  rm -rf "$dir"
  local i which commit src
  for i in 0 1; do
    which=old
    [ "$i" = 1 ] && which=new
    commit=${pe_minor_commits[$i]}
    src="$dir/src-$which"
    mkdir -p "$src" "$dir/$which.tmp"
    git -C "$top" archive "$commit" | tar -x -C "$src"
    cmake -S "$src" -B "$src/build/win" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" \
          -DCMAKE_BUILD_TYPE=MinSizeRel -DQN_THIRD_PARTY="$top/build/third_party" >/dev/null
    # The commit's time stamps every program (the linker and strip take it
    # from SOURCE_DATE_EPOCH), so that a second run makes the same bytes.
    export SOURCE_DATE_EPOCH
    SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct "$commit")
    cmake --build "$src/build/win" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
    # The programs as an install carries them: stripped like the shipped
    # stub, and without the stub's unstripped copy.
    (cd "$src/build/win" && find . -path ./CMakeFiles -prune -o -type f \( -name '*.exe' -o -name '*.dll' \) \
       ! -name '*.debug.exe' -print | sed 's|^\./||' | sort > "$dir/$which.list")
    (cd "$src/build/win" && xargs cp --parents -t "$dir/$which.tmp" < "$dir/$which.list")
    find "$dir/$which.tmp" -type f -exec i686-w64-mingw32-strip --strip-all {} +
    unset SOURCE_DATE_EPOCH
  done
  local name
  comm -3 "$dir/old.list" "$dir/new.list" | sed 's/^\t//' | while read -r name; do
    rm -f "$dir/old.tmp/$name" "$dir/new.tmp/$name"
  done
  local headers
  comm -12 "$dir/old.list" "$dir/new.list" | while read -r name; do
    for which in old new; do
      headers=$(objdump -p "$dir/$which.tmp/$name")
      grep -q '^Magic.*010b' <<< "$headers" || fail "pe-minor: $name is not PE32"
      awk '/Base Relocation Directory/ && $4 != "00000000" {found = 1} END {exit !found}' <<< "$headers" ||
        fail "pe-minor: $name has no relocation table"
    done
  done
  find "$dir/old.tmp" "$dir/new.tmp" -type d -empty -delete
  mv "$dir/old.tmp" "$dir/old"
  mv "$dir/new.tmp" "$dir/new"
  rm -rf "$dir/src-old" "$dir/src-new" "$dir/old.list" "$dir/new.list"
  echo "${pe_minor_commits[*]} 0 0" > "$dir/versions"
}

# stripped NAME: DATA/NAME-stripped, the pair's programs with their debug
# sections stripped (x86-64 PE; strip keeps the rest as it is).
stripped() {
  local dir="$data/$1-stripped" which
  [ -f "$dir/versions" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir"
  for which in old new; do
    cp -r "$data/$1/$which" "$dir/$which.tmp"
    find "$dir/$which.tmp" -type f -exec x86_64-w64-mingw32-strip --strip-debug {} +
    mv "$dir/$which.tmp" "$dir/$which"
  done
  cp "$data/$1/versions" "$dir/versions"
}

pe_major
stripped pe-major
pe_minor

# The 32-bit DLLs come from the package file of this release's libwine:i386,
# which is what wine32 installs them from.
wine32() {
  local dir="$data/wine32" v
  [ -f "$dir.version" ] && return 0
  v=$(newest libwine i386)
  [ -n "$v" ] || fail "the package lists offer no libwine:i386 (run apt-get update)"
  rm -rf "$dir" "$dir.deb"
  mkdir -p "$dir.deb"
  download "$dir.deb" "libwine:i386=$v"
  unpack_dlls "$dir.deb/libwine_${v//:/%3a}_i386.deb" /usr/lib/i386-linux-gnu/wine/i386-windows \
              "$top/bench/wine_dlls.list" "$dir"
  rm -rf "$dir.deb"
  echo "$v" > "$dir.version"
}
wine32

# pair NAME PACKAGE: the two newest versions of PACKAGE that the package
# lists offer (the release and its security update), older first, unpacked
# into DATA/NAME/old and DATA/NAME/new.
pair() {
  local dir="$data/$1" package=$2
  [ -f "$dir/versions" ] && return 0
  local versions
  mapfile -t versions < <(apt-cache madison "$package" | awk -F'|' '$3 ~ /Packages/ {gsub(/ /,"",$2); print $2}' | sort -uV | tail -2)
  [ ${#versions[@]} -ge 2 ] || fail "the package lists offer fewer than two $package versions (run apt-get update)"
  rm -rf "$dir"
  mkdir -p "$dir/deb"
  local line="${versions[0]} ${versions[1]}" which v links
  for which in old new; do
    v=${versions[0]}
    [ "$which" = new ] && v=${versions[1]}
    rm -f "$dir/deb/"*.deb
    download "$dir/deb" "$package=$v"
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
