#!/usr/bin/env bash
# Installs the build in <build> into a scratch prefix under <work>, checks the
# files, then builds the outside program in consumer/ against that prefix
# (consumer.sh).
# Usage: check.sh <build> <work> <c++ compiler> <cmake>
set -euo pipefail
build=$1 work=$2 cxx=$3 cmake=$4

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "FAIL: $*" >&2; exit 1; }
families="limits failures conversions spi serial onchip csv i2c gpio modules mail mqtt"
for f in include/korvane.h $(printf 'include/korvane/%s.h ' $families) include/korvane_virtual.h bin/ziri204 bin/ziri204-static \
         bin/korvane bin/korvane-static share/man/man1/ziri204.1.gz share/man/man1/korvane.1.gz; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# korvane serve's systemd unit runs the installed tool; systemd's own check
# reads it (and finds the manual page) where systemd is.
unit=$prefix/lib/systemd/system/korvane-serve.service
[ -e "$unit" ] || fail "not installed: lib/systemd/system/korvane-serve.service"
grep -q "^ExecStart=$prefix/bin/korvane serve " "$unit" || fail "the unit does not start $prefix/bin/korvane"
if command -v systemd-analyze >/dev/null && command -v man >/dev/null; then
  MANPATH=$prefix/share/man systemd-analyze verify "$unit" >"$work/unit.log" 2>&1 ||
    { cat "$work/unit.log"; fail "systemd-analyze verify refuses the unit"; }
fi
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

# The outside program, through CMake and through pkg-config.
bash "$(dirname "$0")/consumer.sh" "$prefix" "$work" "$cxx" "$cmake"
