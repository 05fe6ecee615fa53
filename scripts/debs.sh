#!/usr/bin/env bash
# Unpacks Debian packages of any architecture into a folder, without installing
# them: a sysroot for cross builds (armel libraries), a kernel for the emulated
# board (armhf), an interpreter for qemu-arm.
#
#   bash scripts/debs.sh DEST PACKAGE:ARCH...
#
# The .deb files are kept in build/debs/ (KORVANE_DEB_CACHE), so a second run
# needs no network; the version taken is always apt's current candidate, so an
# archive that dropped an old version does not break the build. Needs root the
# first time an architecture is added (apt-get update).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: debs.sh DEST PACKAGE:ARCH..." >&2; exit 2; }
dest=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${KORVANE_DEB_CACHE:-$root/build/debs}
mkdir -p "$cache" "$dest"

# Foreign architectures apt must know before it can name their packages.
updated=0
for wanted in "$@"; do
  arch=${wanted##*:}
  [ "$arch" = "$wanted" ] && continue
  [ "$arch" = "$(dpkg --print-architecture)" ] && continue
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
  fi
  if [ $updated = 0 ] && ! apt-cache show "$wanted" >/dev/null 2>&1; then
    apt-get update -qq
    updated=1
  fi
done

for wanted in "$@"; do
  name=${wanted%%:*}
  arch=${wanted##*:}
  [ "$arch" = "$wanted" ] && arch=$(dpkg --print-architecture)
  version=$(apt-cache policy "$name:$arch" | sed -n 's/^ *Candidate: //p')
  if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    echo "debs.sh: no candidate for $name:$arch" >&2
    exit 1
  fi
  file="$cache/${name}_${version//:/%3a}_${arch}.deb"
  if [ ! -s "$file" ]; then
    (cd "$cache" && apt-get download -qq -o APT::Sandbox::User=root "$name:$arch=$version" >/dev/null)
  fi
  [ -s "$file" ] || { echo "debs.sh: download of $name:$arch=$version failed" >&2; exit 1; }
  dpkg-deb -x "$file" "$dest"
done
