#!/usr/bin/env bash
# Builds the outside program in consumer/ against an installed korvane under
# <prefix> twice, through find_package(korvane) and through pkg-config, and
# runs every variant. Used for `cmake --install` trees and for the Debian
# packages unpacked into a scratch root.
# Usage: consumer.sh <prefix> <work> <c++ compiler> <cmake>
set -euo pipefail
prefix=$1 work=$2 cxx=$3 cmake=$4
consumer=$(cd "$(dirname "$0")/consumer" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work"
pcdir=$(dirname "$(find "$prefix" -name korvane.pc)")
libdir=$(dirname "$pcdir")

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
# With the mail client's TLS, a static link must be told about OpenSSL.
if grep -q "set(KORVANE_TLS ON)" "$libdir/cmake/korvane/korvaneConfig.cmake"; then
  pkg-config --static --libs korvane | grep -q -- "-lssl" || fail "korvane.pc does not name libssl for static links"
fi
# A part of korvane.h included on its own says what to include instead.
for part in "$prefix"/include/korvane/*.h; do
  name=korvane/$(basename "$part")
  # shellcheck disable=SC2046
  if echo "#include <$name>" |
      "$cxx" -std=c++17 -fsyntax-only -x c++ - $(pkg-config --cflags korvane) 2>"$work/part.log"; then
    fail "$name compiles without korvane.h"
  fi
  grep -q "$name is part of <korvane.h>: include <korvane.h> instead" "$work/part.log" || fail "$name alone: $(cat "$work/part.log")"
done
echo "ok: each part of korvane.h alone is refused"
export LD_LIBRARY_PATH=$libdir
expect "$work/pc_board" "board 43"
expect "$work/pc_virtual" "virtual 250000"
