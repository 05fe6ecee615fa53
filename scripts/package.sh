#!/usr/bin/env bash
# Builds the Debian packages for amd64 and for armel (the board) from Release
# builds, checks them with lintian, and tries them as a user would: unpacked
# with dpkg-deb -x into a scratch root, an outside program (tests/install/
# consumer) is built against that root through CMake and pkg-config and run,
# the armel ziri204 runs under qemu-arm from its unpacked root, and the Python
# package imports with Debian's interpreter and under qemu-arm with the board's.
#
#   bash scripts/package.sh [OUT]     packages end up in OUT (build/packages)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-$root/build/packages}
work=$root/build/package
jobs=$(nproc)
mkdir -p "$out" "$work"
rm -f "$out"/*.deb

# The armel C and C++ libraries (and libssl3, the mail client's TLS, and
# libmosquitto1, the MQTT publisher's) with
# their symbols files, for dpkg-shlibdeps:
# the cross toolchain's copies belong to *-cross packages, whose names are
# no dependency for the board. One folder per package, laid out as a package
# build tree (DEBIAN/symbols beside the files).
armel_deps=$work/armel-deps
deps_dirs=()
for p in libc6 libstdc++6 libgcc-s1 libssl3 libmosquitto1; do
  dir=$armel_deps/$p
  if [ ! -s "$dir/DEBIAN/control" ]; then
    rm -rf "$dir"
    bash scripts/debs.sh "$dir" "$p:armel" >/dev/null
    deb=$(ls -t "${KORVANE_DEB_CACHE:-$root/build/debs}/${p}_"*_armel.deb | head -1)
    dpkg-deb -e "$deb" "$dir/DEBIAN"
  fi
  deps_dirs+=("$dir/lib/arm-linux-gnueabi" "$dir/usr/lib/arm-linux-gnueabi")
done

# The board's OpenSSL and libmosquitto headers and libraries, for the armel build and for the
# outside program cross-built with the packaged toolchain file.
export KORVANE_ARMEL_SSL_ROOT=$root/build/armel-sysroot
bash scripts/debs.sh "$KORVANE_ARMEL_SSL_ROOT" libssl3:armel libssl-dev:armel libmosquitto1:armel \
  libmosquitto-dev:armel >/dev/null

# The board's Python: headers for python3-korvane, the interpreter that
# imports it in the check.
export KORVANE_ARMEL_PYTHON_ROOT=$root/build/python-armel
bash scripts/python-armel.sh "$KORVANE_ARMEL_PYTHON_ROOT" >/dev/null

build() {  # arch, cmake options...
  local arch=$1 dir=$work/$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" --target korvane_package_targets
  (cd "$dir" && cpack -B "$dir/packages" >/dev/null)
  cp "$dir"/packages/*.deb "$out"/
}
echo "== packages: amd64"
build "$(dpkg --print-architecture)"
echo "== packages: armel"
# (GNUInstallDirs gives the multiarch library folder to native builds only.)
build armel --toolchain "$root/cmake/armel.cmake" -DCMAKE_INSTALL_LIBDIR=lib/arm-linux-gnueabi \
  "-DKORVANE_DEB_SHLIBDEPS_DIRS=$(IFS=';'; echo "${deps_dirs[*]}")" -DKORVANE_PYTHON_ROOT="$KORVANE_ARMEL_PYTHON_ROOT"
ls -1 "$out"

echo "== lintian"
lintian --fail-on error "$out"/*.deb

echo "== the packages in use"
KORVANE_ARMEL_SSL_LIBDIR=$armel_deps/libssl3/usr/lib/arm-linux-gnueabi:$armel_deps/libmosquitto1/usr/lib/arm-linux-gnueabi \
  bash packaging/check.sh "$out" "$work/check"
