#!/usr/bin/env bash
# The Debian packages in <debs> in use, without installing them: each
# architecture's packages unpacked with dpkg-deb -x into a scratch root.
#   amd64: the outside program in tests/install/consumer builds against the
#          root through CMake and pkg-config and runs; ziri204 starts; the
#          Python package imports with Debian's interpreter.
#   armel: ziri204 starts under qemu-arm from its root; the outside program,
#          cross-built with the packaged toolchain file, runs there too; the
#          Python package imports with the board's interpreter.
# Usage: check.sh <debs> <work>
set -euo pipefail
debs=$(realpath "$1") work=$(realpath -m "$2")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"

unpack() {  # arch, expected number of packages -> root
  local root=$work/root-$1 n=0
  for deb in "$debs"/*_"$1".deb; do
    dpkg-deb -x "$deb" "$root"
    n=$((n + 1))
  done
  [ $n = "$2" ] || fail "expected $2 packages for $1 in $debs, found $n"
  echo "$root"
}

# The tool opens its display before it reads the options, and with no
# spidev node it runs modprobe: here a stand-in that refuses, so no kernel
# module is loaded on this machine.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/modprobe"
chmod +x "$work/bin/modprobe"

help_starts() {  # root, libdir, command... : ziri204 -h prints its help, status 1
  local root=$1 libdir=$2 status=0 got
  shift 2
  got=$(PATH=$work/bin:$PATH LD_LIBRARY_PATH=$libdir "$@" "$root/usr/bin/ziri204" -h) || status=$?
  [ $status = 1 ] || fail "ziri204 -h ($*) ended with status $status"
  case $got in *"-w <STRING> write string to display"*) ;; *) fail "ziri204 -h ($*) printed: $got" ;; esac
  echo "ok: ziri204 -h ${*:-natively}"
}

imports() {  # root, libdir, interpreter command...: the Python package imports
  local root=$1 libdir=$2 got
  shift 2
  got=$(env PYTHONPATH="$root/usr/lib/python3/dist-packages" LD_LIBRARY_PATH="$libdir" \
    "$@" -c "import korvane; print(korvane.korvane_version())") || fail "python3-korvane does not import ($*)"
  [ "$got" = "$version" ] || fail "korvane.korvane_version() printed '$got', expected '$version'"
  echo "ok: python3-korvane imports (${root##*/})"
}

arch=$(dpkg --print-architecture)
version=$(dpkg-deb -f "$(ls "$debs"/python3-korvane_*_"$arch".deb)" Version)
root=$(unpack "$arch" 4)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
bash "$source_dir/tests/install/consumer.sh" "$root/usr" "$work/consumer" c++ cmake
help_starts "$root" "$root/usr/lib/$multiarch"
imports "$root" "$root/usr/lib/$multiarch" /usr/bin/python3

root=$(unpack armel 4)
libdir=$root/usr/lib/arm-linux-gnueabi
# The board's libssl3 and libmosquitto1, which the runtime package depends on
# (unpacked by scripts/package.sh; KORVANE_ARMEL_SSL_LIBDIR names the folders,
# ':' between them).
libs=$libdir${KORVANE_ARMEL_SSL_LIBDIR:+:$KORVANE_ARMEL_SSL_LIBDIR}
emulator=(qemu-arm -cpu arm926 -L /usr/arm-linux-gnueabi)
qemu=("${emulator[@]}" -E "LD_LIBRARY_PATH=$libs")
help_starts "$root" "" "${qemu[@]}"
# The board's interpreter (unpacked by scripts/package.sh; KORVANE_ARMEL_PYTHON_ROOT
# names the folder) with its own libraries.
py=${KORVANE_ARMEL_PYTHON_ROOT:?}
interpreter=
for f in "$py"/usr/bin/python3.*; do
  if [[ $f =~ /python3\.[0-9]+$ ]]; then interpreter=$f; fi
done
[ -n "$interpreter" ] || fail "no interpreter under $py/usr/bin"
imports "$root" "$libs:$py/usr/lib/arm-linux-gnueabi:$py/lib/arm-linux-gnueabi" "${emulator[@]}" "$interpreter"
# A cross build of the outside program with the toolchain file the
# development package brings, against the unpacked root, run under qemu-arm.
cmake -S "$source_dir/tests/install/consumer" -B "$work/cross" \
  --toolchain "$libdir/cmake/korvane/armel.cmake" -DCMAKE_STAGING_PREFIX="$root/usr" >"$work/cross.log"
cmake --build "$work/cross" -j"$(nproc)" >>"$work/cross.log"
for case in board:"board 43" board_static:"board 43" virtual:"virtual 250000"; do
  program=${case%%:*} expected=${case#*:}
  got=$("${qemu[@]}" "$work/cross/$program") || fail "armel $program ended with status $?"
  [ "$got" = "$expected" ] || fail "armel $program printed '$got', expected '$expected'"
  echo "ok: armel $program (cross-built with the packaged toolchain file)"
done
