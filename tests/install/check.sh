#!/usr/bin/env bash
# Installs the build in <build> into a scratch prefix under <work>, then builds
# the outside program in consumer/ against that prefix twice, through
# find_package(korvane) and through pkg-config, and runs every variant.
# Usage: check.sh <build> <work> <c++ compiler> <cmake>
set -euo pipefail
build=$1 work=$2 cxx=$3 cmake=$4
consumer=$(cd "$(dirname "$0")/consumer" && pwd)

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "FAIL: $*" >&2; exit 1; }
for f in include/korvane.h include/korvane_virtual.h bin/ziri204 bin/ziri204-static \
         bin/korvane bin/korvane-static share/man/man1/ziri204.1 share/man/man1/korvane.1; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
pcdir=$(dirname "$(find "$prefix" -name korvane.pc)")
libdir=$(dirname "$pcdir")
for f in libkorvane.so libkorvane.a libkorvane_virtual.so libkorvane_virtual.a \
         pkgconfig/korvane_virtual.pc cmake/korvane/korvaneConfig.cmake; do
  [ -e "$libdir/$f" ] || fail "not installed: $libdir/$f"
done

# The installed tool must find the installed library by itself (it is not run:
# it would look for the display's device and wait for the driver).
if ldd "$prefix/bin/ziri204" | grep -q "not found"; then fail "bin/ziri204 misses a library"; fi
# korvane touches no device for its version, so it is run.
"$prefix/bin/korvane" --version | grep -q '^korvane [0-9]' || fail "bin/korvane does not run from the installed tree"

expect() {  # program, expected output
  local got
  got=$("$1") || fail "$1 ended with status $?"
  [ "$got" = "$2" ] || fail "$1 printed '$got', expected '$2'"
  echo "ok: $1"
}

# CMake: shared and static libraries of both platforms.
"$cmake" -S "$consumer" -B "$work/cmake" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log"
"$cmake" --build "$work/cmake" >>"$work/cmake.log"
expect "$work/cmake/board" "board 43"
expect "$work/cmake/board_static" "board 43"
expect "$work/cmake/virtual" "virtual 250000"
expect "$work/cmake/virtual_static" "virtual 250000"
if ldd "$work/cmake/board_static" | grep -q libkorvane; then fail "board_static uses the shared library"; fi

# pkg-config, the way a Makefile would.
export PKG_CONFIG_PATH=$pcdir
for pc in korvane:board korvane_virtual:virtual; do
  module=${pc%%:*} program=${pc##*:}
  # shellcheck disable=SC2046
  "$cxx" -std=c++17 -o "$work/pc_$program" "$consumer/$program.cpp" $(pkg-config --cflags --libs "$module")
done
export LD_LIBRARY_PATH=$libdir
expect "$work/pc_board" "board 43"
expect "$work/pc_virtual" "virtual 250000"
